#!/usr/bin/env bash
# The device simulator's libusb stand-in for Windows as a file: a PE32+
# x86-64 DLL named libusb-1.0.dll that imports only DLLs of Windows itself,
# exports every function the executable imports from libusb-1.0.dll, and
# exports the same interface as the real libusb-1.0.dll, and the stand-in's
# mark, which the real DLL lacks: beside a copy of the executable it takes
# the real DLL's place, and the executable knows it.
#
#   check_standin.sh <stand-in libusb-1.0.dll> <tesrin-dock.exe> <real libusb-1.0.dll> <objdump>
set -euo pipefail
standin="$1"
exe="$2"
real="$3"
objdump="$4"
source "$(dirname "$0")/pe.sh"

[ "$(basename "$standin")" = libusb-1.0.dll ] || { echo "the stand-in is named $(basename "$standin")"; exit 1; }
headers=$("$objdump" -p "$standin")
grep -q 'file format pei-x86-64' <<<"$headers" || { echo "not PE32+ x86-64"; exit 1; }
sed -n '/^Characteristics/,/^$/p' <<<"$headers" | grep -qx '[[:space:]]*DLL' || { echo "not a DLL"; exit 1; }
bad=$(pe_imported_dlls "$standin" | grep -Ev "$pe_system_dlls" || true)
[ -z "$bad" ] || { echo "imports DLLs that are not part of Windows: $bad"; exit 1; }

provided=$(pe_exports "$standin")
needed=$(pe_imports_from "$exe" libusb-1.0.dll)
[ -n "$needed" ] || { echo "the executable imports nothing from libusb-1.0.dll"; exit 1; }
missing=$(comm -23 <(echo "$needed") <(echo "$provided"))
[ -z "$missing" ] || { echo "imported by the executable, not exported by the stand-in: $missing"; exit 1; }

interface=$(pe_exports "$real" | grep '^libusb_')
differ=$(diff <(echo "$interface") <(grep -vx 'tesrin_sim_standin' <<<"$provided") || true)
[ -z "$differ" ] || { echo "the stand-in's exports differ from the real library's interface:"; echo "$differ"; exit 1; }
grep -qx 'tesrin_sim_standin' <<<"$provided" || { echo "the stand-in does not carry its mark"; exit 1; }
! pe_exports "$real" | grep -qx 'tesrin_sim_standin' || { echo "the real library carries the stand-in's mark"; exit 1; }
echo "$(wc -l <<<"$needed") functions imported, $(wc -l <<<"$provided") exported, system DLLs only"
