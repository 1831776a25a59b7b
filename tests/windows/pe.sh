# Sourced by the checks of Windows files: what objdump (set "objdump" first)
# says a PE file imports and exports.

# DLLs that are part of Windows itself.
pe_system_dlls='^(kernel32|user32|gdi32|advapi32|shell32|ole32|oleaut32|comctl32|comdlg32|winspool\.drv|winmm|shlwapi|version|uxtheme|oleacc|ws2_32|crypt32|bcrypt|setupapi|msvcrt|rpcrt4|imm32|msimg32|gdiplus|dwmapi|cfgmgr32|ntdll|usp10|wininet|api-ms-win-[a-z0-9-]+)\.dll$|^winspool\.drv$'

# The DLLs a file imports, in lower case, one a line.
pe_imported_dlls() {
  "$objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u
}

# The names a file imports from one DLL (as objdump spells the DLL), one a line.
pe_imports_from() {
  "$objdump" -p "$1" | sed -n "/^[[:space:]]*DLL Name: $2\$/,/^\$/p" \
    | awk 'NR > 2 && NF >= 3 { print $NF }' | sort -u
}

# The names a file exports, one a line.
pe_exports() {
  "$objdump" -p "$1" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' \
    | sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\] //p' | sort -u
}
