#!/bin/sh
# Builds the Debian package from a build folder and checks what it holds.
#   check-package.sh <cmake> <cpack> <build folder>
set -eu
cmake=$1
cpack=$2
build=$3
out=$(mktemp -d "${TMPDIR:-/tmp}/tesrin-package.XXXXXX")
trap 'rm -rf "$out"' EXIT

"$cmake" --build "$build" --target tesrin-dock >"$out/build.log" 2>&1 || {
  cat "$out/build.log"; exit 1; }
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || {
  cat "$out/cpack.log"; exit 1; }
deb=$(ls "$out"/*.deb)
echo "built $(basename "$deb")"

fail=0
expect() {  # <what> <text> <extended regular expression>
  if ! printf '%s\n' "$2" | grep -Eq -- "$3"; then
    echo "missing in $1: $3"; fail=1
  fi
}

info=$(dpkg-deb --info "$deb")
expect info "$info" '^ Package: tesrin-dock$'
expect info "$info" '^ Version: [0-9]+\.[0-9]+\.[0-9]+$'
expect info "$info" '^ Depends: .*libcap2-bin'
expect info "$info" '\* +postinst( |$)'
expect info "$info" '\* +postrm( |$)'

contents=$(dpkg-deb --contents "$deb")
expect contents "$contents" '^-rwxr-xr-x root/root .* \./opt/tesrin-dock/tesrin-dock$'
expect contents "$contents" '^-rwxr-xr-x root/root .* \./usr/bin/tesrin-dock$'
expect contents "$contents" '^-rw-r--r-- root/root .* \./lib/udev/rules\.d/60-tesrin-dock\.rules$'
expect contents "$contents" '^-rw-r--r-- root/root .* \./usr/share/applications/tesrin-dock\.desktop$'
expect contents "$contents" '^-rw-r--r-- root/root .* \./usr/share/icons/hicolor/scalable/apps/tesrin-dock\.svg$'
if printf '%s\n' "$contents" | grep -Eq 'tesrin-sim|\.a$|/include/'; then
  echo "unexpected files in the package:"; printf '%s\n' "$contents"; fail=1
fi

# What the files say, from the package itself.
dpkg-deb --extract "$deb" "$out/root"
dpkg-deb --control "$deb" "$out/control"
expect desktop "$(cat "$out/root/usr/share/applications/tesrin-dock.desktop")" '^Name=Tesrin 8-Port Docking Station$'
expect desktop "$(cat "$out/root/usr/share/applications/tesrin-dock.desktop")" '^Exec=tesrin-dock$'
rules=$(cat "$out/root/lib/udev/rules.d/60-tesrin-dock.rules")
for ids in '4255.*0001' '2588.*f600' '0bda.*5411'; do
  expect "udev rule" "$rules" "ATTRS?\{idVendor\}==\"${ids%%.\**}\".*\"${ids##*.\*}\".*TAG\+=\"uaccess\""
done
expect "udev rule" "$rules" '^SUBSYSTEM=="block".*2588.*f600.*uaccess'
expect postinst "$(cat "$out/control/postinst")" 'setcap cap_sys_rawio\+ep /opt/tesrin-dock/tesrin-dock|setcap cap_sys_rawio\+ep "\$dir/tesrin-dock"'
if command -v desktop-file-validate >/dev/null 2>&1; then
  desktop-file-validate "$out/root/usr/share/applications/tesrin-dock.desktop" || fail=1
fi
for script in "$out/control/postinst" "$out/control/postrm" "$out/root/usr/bin/tesrin-dock"; do
  sh -n "$script" || { echo "syntax error in $script"; fail=1; }
done

[ "$fail" -eq 0 ] && echo "package ok"
exit "$fail"
