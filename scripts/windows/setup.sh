#!/usr/bin/env bash
# Installs the Debian packages the Windows cross build, its Wine tests and
# the installer need (on top of scripts/setup.sh). Idempotent.
set -euo pipefail

packages=(
  cmake pkg-config make perl autoconf automake libtool dpkg-dev ccache
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools binutils-mingw-w64-x86-64
  libz-mingw-w64-dev libgtest-dev
  wine64 nsis locales
  xvfb xauth xdotool imagemagick fonts-ipafont-gothic jq
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "setup: installing ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
