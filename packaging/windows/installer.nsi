; Installer of the Tesrin 8-Port Docking Station for Windows x64, built by
; makensis (NSIS 3) on Linux. Defines from the build:
;   VERSION     the application's version ("0.0.4")
;   EXE         the application's executable
;   LIBUSB_DLL  libusb-1.0.dll, the one DLL it brings (installed beside it)
;   STARTER     the Start-menu starter (starter.nsi)
;   ICON        the application's icon file
;   OUTFILE     the installer to write
;
; It installs into "Program Files": the application runs elevated (its
; manifest asks for administrator rights, which opening a camera's volume for
; SCSI pass-through needs), so it writes config.ini and the Log folder beside
; itself there, while nobody without those rights can replace the program.
; The uninstaller removes the program and its Start-menu entry and keeps
; config.ini, camera.ini and the Log folder (and, elsewhere, every recording).

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include MUI2.nsh
!include x64.nsh

!define APP_NAME "Tesrin 8-Port Docking Station"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\TesrinDockingStation"

Name "${APP_NAME}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${APP_NAME}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1041 "ProductName" "${APP_NAME}"
VIAddVersionKey /LANG=1041 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1041 "FileDescription" "${APP_NAME} Setup"
VIAddVersionKey /LANG=1041 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1041 "LegalCopyright" "Tesrin 8-Port Docking Station maintainers"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Japanese"

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "64ビット版のWindowsが必要です"
    Abort
  ${EndIf}
  SetRegView 64
FunctionEnd

Section "Install"
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File "/oname=tesrin-dock.exe" "${EXE}"
  File "/oname=libusb-1.0.dll" "${LIBUSB_DLL}"
  File "/oname=tesrin-dock-start.exe" "${STARTER}"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortCut "$SMPROGRAMS\${APP_NAME}.lnk" "$INSTDIR\tesrin-dock-start.exe" "" "$INSTDIR\tesrin-dock.exe" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tesrin-dock.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Uninstall"
  SetShellVarContext all
  Delete "$SMPROGRAMS\${APP_NAME}.lnk"
  Delete "$INSTDIR\tesrin-dock.exe"
  Delete "$INSTDIR\libusb-1.0.dll"
  Delete "$INSTDIR\tesrin-dock-start.exe"
  Delete "$INSTDIR\uninstall.exe"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; Only when nothing is left: config.ini, camera.ini and Log stay.
  RMDir "$INSTDIR"
SectionEnd
