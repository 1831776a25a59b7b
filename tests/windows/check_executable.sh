#!/usr/bin/env bash
# The Windows executable as a file: a PE32+ x86-64 windowed program that
# imports DLLs of Windows itself and libusb-1.0.dll, nothing else (and the
# libusb-1.0.dll beside it only DLLs of Windows), exports the mass-storage
# functions by name, and carries the icon #102, the version 0.0.4 and a manifest asking for
# administrator rights, common controls 6 and per-monitor DPI awareness.
#
#   check_executable.sh <tesrin-dock.exe> <objdump> <windres>
set -euo pipefail
exe="$1"
objdump="$2"
windres="$3"
source "$(dirname "$0")/pe.sh"

headers=$("$objdump" -p "$exe")
grep -q 'file format pei-x86-64' <<<"$headers" || { echo "not PE32+ x86-64"; exit 1; }
grep -q '^Magic[[:space:]]*020b' <<<"$headers" || { echo "no PE32+ optional header"; exit 1; }
grep -q '^Subsystem[[:space:]]*00000002' <<<"$headers" || { echo "not a windowed program"; exit 1; }

imports=$(pe_imported_dlls "$exe")
echo "imports: $(echo $imports)"
grep -qx 'libusb-1\.0\.dll' <<<"$imports" || { echo "libusb-1.0.dll is not imported"; exit 1; }
bad=$(grep -Ev "$pe_system_dlls" <<<"$imports" | grep -vx 'libusb-1\.0\.dll' || true)
[ -z "$bad" ] || { echo "imports DLLs that are neither part of Windows nor libusb-1.0.dll: $bad"; exit 1; }
libusb="$(dirname "$exe")/libusb-1.0.dll"
[ -f "$libusb" ] || { echo "no libusb-1.0.dll beside the executable"; exit 1; }
bad=$(pe_imported_dlls "$libusb" | grep -Ev "$pe_system_dlls" || true)
[ -z "$bad" ] || { echo "libusb-1.0.dll imports DLLs that are not part of Windows: $bad"; exit 1; }

exports=$(pe_exports "$exe")
for f in enum_and_connect_u_disk Init_Device_SCSI_ByDriveLetter Set_Led_SCSI_ByDriveLetter Reboot_SCSI_ByDriveLetter; do
  grep -qx "$f" <<<"$exports" || { echo "not exported: $f"; exit 1; }
done

resources=$("$windres" -i "$exe" -O rc 2>/dev/null)
grep -q '^102 14 /\* RT_GROUP_ICON \*/' <<<"$resources" || { echo "no icon 102"; exit 1; }
first_icon=$(grep -m1 'RT_GROUP_ICON' <<<"$resources")
[[ "$first_icon" == '"TESRIN_DOCK"'* ]] || { echo "the program's first icon is $first_icon"; exit 1; }
grep -Eq 'FILEVERSION 0, *0, *4, *0' <<<"$resources" || { echo "no version 0.0.4"; exit 1; }
grep -q 'requireAdministrator' <<<"$resources" || { echo "manifest does not ask for administrator rights"; exit 1; }
grep -q 'Microsoft.Windows.Common-Controls' <<<"$resources" || { echo "manifest without common controls 6"; exit 1; }
grep -q 'PerMonitorV2' <<<"$resources" || { echo "manifest without DPI awareness"; exit 1; }
grep -q '<longPathAware[^>]*>true</longPathAware>' <<<"$resources" || { echo "manifest without long-path awareness"; exit 1; }
echo "$(stat -c %s "$exe") bytes, system DLLs and libusb-1.0.dll only"
