#!/usr/bin/env bash
# The installer under Wine: a silent install puts the program (with
# libusb-1.0.dll beside it), its starter and the uninstaller into "Program
# Files" with a Start-menu entry; the Start-menu entry's program starts the
# installed application (with --reset-config while there is no config.ini,
# without it afterwards) to its login prompt; the silent uninstaller removes
# the program and keeps config.ini and the Log folder.
#
#   installer_test.sh <tesrin-dock-VERSION-setup.exe>
set -euo pipefail
setup="$1"
source "$(dirname "$0")/wine-test.sh"

work=$(mktemp -d)
trap 'stop_wine; rm -rf "$work"' EXIT
use_scratch_prefix

dir="$WINEPREFIX/drive_c/Program Files/Tesrin 8-Port Docking Station"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Tesrin 8-Port Docking Station.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\TesrinDockingStation'

wine64 "$setup" /S
wineserver -w
for f in tesrin-dock.exe libusb-1.0.dll tesrin-dock-start.exe uninstall.exe; do
  [ -f "$dir/$f" ] || { echo "not installed: $f"; ls -la "$dir" || true; exit 1; }
done
[ -f "$menu" ] || { echo "no Start-menu entry"; exit 1; }
wine64 reg query "$key" /v DisplayVersion | grep -q '0\.0\.4' || { echo "no uninstall entry"; exit 1; }
echo "installed"

# Started from the Start menu, the first time: the default settings are
# written and the login prompt takes the default password.
start_installed() {
  local logins
  logins=$(log_text "$dir" | grep -c 'アプリケーションにログインしました' || true)
  wine64 'C:\Program Files\Tesrin 8-Port Docking Station\tesrin-dock-start.exe'
  login=$(window "$app_title")
  focus "$login"
  xdotool type --delay 30 '418350'
  xdotool key Return
  for _ in $(seq 300); do
    [ "$(log_text "$dir" | grep -c 'アプリケーションにログインしました' || true)" -gt "$logins" ] && break
    sleep 0.1
  done
  [ "$(log_text "$dir" | grep -c 'アプリケーションにログインしました' || true)" -gt "$logins" ] \
    || { echo "no login"; log_text "$dir"; exit 1; }
  stop_wine
}
start_installed
grep -q '^data=' "$dir/config.ini" || { echo "no config.ini after the first start"; exit 1; }
first_config=$(cat "$dir/config.ini")
echo "first start: logged in"

# A later start keeps the settings.
start_installed
[ "$(cat "$dir/config.ini")" = "$first_config" ] || { echo "config.ini rewritten by a later start"; exit 1; }
echo "second start: logged in with the same settings"

wine64 'C:\Program Files\Tesrin 8-Port Docking Station\uninstall.exe' /S
wineserver -w
for f in tesrin-dock.exe libusb-1.0.dll tesrin-dock-start.exe uninstall.exe; do
  [ ! -e "$dir/$f" ] || { echo "left behind: $f"; exit 1; }
done
[ ! -e "$menu" ] || { echo "Start-menu entry left behind"; exit 1; }
if wine64 reg query "$key" >/dev/null 2>&1; then echo "uninstall entry left behind"; exit 1; fi
[ -f "$dir/config.ini" ] && [ "$(cat "$dir/config.ini")" = "$first_config" ] || { echo "config.ini not kept"; exit 1; }
ls "$dir"/Log/*.log >/dev/null || { echo "Log not kept"; exit 1; }
echo "uninstalled; config.ini and Log kept"
