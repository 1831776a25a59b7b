#!/usr/bin/env bash
# The Windows executable as a file: a PE32+ x86-64 windowed program that
# imports only DLLs of Windows itself, exports the mass-storage functions by
# name, and carries the icon #102, the version 0.0.4 and a manifest asking for
# administrator rights, common controls 6 and per-monitor DPI awareness.
#
#   check_executable.sh <tesrin-dock.exe> <objdump> <windres>
set -euo pipefail
exe="$1"
objdump="$2"
windres="$3"

headers=$("$objdump" -p "$exe")
grep -q 'file format pei-x86-64' <<<"$headers" || { echo "not PE32+ x86-64"; exit 1; }
grep -q '^Magic[[:space:]]*020b' <<<"$headers" || { echo "no PE32+ optional header"; exit 1; }
grep -q '^Subsystem[[:space:]]*00000002' <<<"$headers" || { echo "not a windowed program"; exit 1; }

system_dlls='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|comctl32|comdlg32|winspool\.drv|winmm|shlwapi|version|uxtheme|oleacc|ws2_32|crypt32|bcrypt|setupapi|msvcrt|rpcrt4|imm32|msimg32|gdiplus|dwmapi|cfgmgr32|ntdll|usp10|wininet|api-ms-win-[a-z0-9-]+)\.dll$|^winspool\.drv$'
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z' | sort -u)
echo "imports: $(echo $imports)"
bad=$(grep -Ev "$system_dlls" <<<"$imports" || true)
[ -z "$bad" ] || { echo "imports DLLs that are not part of Windows: $bad"; exit 1; }

for f in enum_and_connect_u_disk Init_Device_SCSI_ByDriveLetter Set_Led_SCSI_ByDriveLetter Reboot_SCSI_ByDriveLetter; do
  grep -Eq "^[[:space:]]*\[[[:space:]]*[0-9]+\] $f\$" <<<"$headers" || { echo "not exported: $f"; exit 1; }
done

resources=$("$windres" -i "$exe" -O rc 2>/dev/null)
grep -q '^102 14 /\* RT_GROUP_ICON \*/' <<<"$resources" || { echo "no icon 102"; exit 1; }
first_icon=$(grep -m1 'RT_GROUP_ICON' <<<"$resources")
[[ "$first_icon" == '"TESRIN_DOCK"'* ]] || { echo "the program's first icon is $first_icon"; exit 1; }
grep -Eq 'FILEVERSION 0, *0, *4, *0' <<<"$resources" || { echo "no version 0.0.4"; exit 1; }
grep -q 'requireAdministrator' <<<"$resources" || { echo "manifest does not ask for administrator rights"; exit 1; }
grep -q 'Microsoft.Windows.Common-Controls' <<<"$resources" || { echo "manifest without common controls 6"; exit 1; }
grep -q 'PerMonitorV2' <<<"$resources" || { echo "manifest without DPI awareness"; exit 1; }
echo "$(stat -c %s "$exe") bytes, system DLLs only"
