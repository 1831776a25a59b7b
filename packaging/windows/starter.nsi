; The Start-menu entry's program: starts tesrin-dock.exe beside itself, with
; "--reset-config" while there is no config.ini yet (the first start writes
; the default settings), without it afterwards. Through the shell, so that
; Windows asks for the elevation the application's manifest requests.
; Defines: ICON, OUTFILE.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
SilentInstall silent
Name "Tesrin 8-Port Docking Station"
Icon "${ICON}"
OutFile "${OUTFILE}"

Section
  IfFileExists "$EXEDIR\config.ini" configured
    ExecShell "open" "$EXEDIR\tesrin-dock.exe" "--reset-config"
    Goto done
  configured:
    ExecShell "open" "$EXEDIR\tesrin-dock.exe"
  done:
SectionEnd
