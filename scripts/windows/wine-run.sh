#!/usr/bin/env bash
# Runs a Windows program under Wine in the shared test prefix (prepared on
# first use) as a Japanese system. CMAKE_CROSSCOMPILING_EMULATOR of the
# Windows build: ctest runs every cross-built test program through it.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "$here/wine-env.sh"
"$here/wine-prefix.sh" >/dev/null
exec "${wine_locale[@]}" "$wine_bin/wine64" "$@"
