; The Windows installer of Migratus: the window, migratus-cli and pv-finder, a Start-menu entry
; for the window, "Open with" entries for the four input kinds, and an uninstaller that removes
; exactly what was installed. For the current user (the user's Programs folder and
; HKEY_CURRENT_USER) or for all users (Program Files and HKEY_LOCAL_MACHINE); silently with /S,
; then /CurrentUser or /AllUsers chooses (all users is the default for an administrator).
;   makensis -DVERSION=1.0.0 -DBINARIES=folder -DICON=migratus.ico -DOUTFILE=setup.exe migratus.nsi
; scripts/package.sh gives these.

; A 64-bit installer, as the programs are: Wine of Debian runs it without its 32-bit part.
Target amd64-unicode
; No copyright line in the version resource.
!pragma warning disable 9100
SetCompressor /SOLID lzma

!define PRODUCT "Migratus"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Migratus"
; The program's identifiers for "Open with"; the extensions' own default entries are never set.
!define APP_KEY "Software\Classes\Applications\Migratus.exe"
!define PROGID_PREFIX "Migratus"

!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_INSTDIR "${PRODUCT}"
; A later install or the uninstaller finds the mode and the folder of the installation.
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME "InstallLocation"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_VALUENAME "InstallLocation"
!include MultiUser.nsh
!include MUI2.nsh
!include LogicLib.nsh

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
BrandingText "${PRODUCT} ${VERSION}"
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
; No "start Migratus now" on the finish page: the installer may run as administrator, and the
; window would then run so too.
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${PRODUCT} installer"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"

; The four input kinds, each with its own "Open with" entry.
!macro ForEachKind MACRO
  !insertmacro ${MACRO} fgs "Doser settings"
  !insertmacro ${MACRO} fgd "Doser schedule"
  !insertmacro ${MACRO} vts "Climate settings"
  !insertmacro ${MACRO} vta "Climate schedule"
!macroend

!macro RegisterKind EXT DESCRIPTION
  WriteRegStr SHCTX "Software\Classes\${PROGID_PREFIX}.${EXT}" "" "${DESCRIPTION}"
  WriteRegStr SHCTX "Software\Classes\${PROGID_PREFIX}.${EXT}\DefaultIcon" "" "$INSTDIR\Migratus.exe,0"
  WriteRegStr SHCTX "Software\Classes\${PROGID_PREFIX}.${EXT}\shell\open\command" "" '"$INSTDIR\Migratus.exe" "%1"'
  ; Offered under "Open with", beside the extension's default program, which stays as it is.
  WriteRegStr SHCTX "Software\Classes\.${EXT}\OpenWithProgids" "${PROGID_PREFIX}.${EXT}" ""
  WriteRegStr SHCTX "${APP_KEY}\SupportedTypes" ".${EXT}" ""
!macroend

!macro UnregisterKind EXT DESCRIPTION
  DeleteRegKey SHCTX "Software\Classes\${PROGID_PREFIX}.${EXT}"
  DeleteRegValue SHCTX "Software\Classes\.${EXT}\OpenWithProgids" "${PROGID_PREFIX}.${EXT}"
  ; The extension's keys go only when nothing of another program is left in them.
  DeleteRegKey /ifempty SHCTX "Software\Classes\.${EXT}\OpenWithProgids"
  DeleteRegKey /ifempty SHCTX "Software\Classes\.${EXT}"
!macroend

Section "Migratus"
  SetOutPath "$INSTDIR"
  File "${BINARIES}\Migratus.exe"
  File "${BINARIES}\migratus-cli.exe"
  File "${BINARIES}\pv-finder.exe"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\Migratus.lnk" "$INSTDIR\Migratus.exe" "" "$INSTDIR\Migratus.exe" 0

  !insertmacro ForEachKind RegisterKind
  WriteRegStr SHCTX "${APP_KEY}" "FriendlyAppName" "Migratus"
  WriteRegStr SHCTX "${APP_KEY}\shell\open\command" "" '"$INSTDIR\Migratus.exe" "%1"'

  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Migratus.exe"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Removes what the installer put there and nothing else: export files, the options file (which
; can lie in the program's folder) and the suite's registry key stay, and so does the folder
; when something else is left in it.
Section "Uninstall"
  Delete "$INSTDIR\Migratus.exe"
  Delete "$INSTDIR\migratus-cli.exe"
  Delete "$INSTDIR\pv-finder.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\Migratus.lnk"

  !insertmacro ForEachKind UnregisterKind
  DeleteRegKey SHCTX "${APP_KEY}"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
SectionEnd

Function .onInit
  !insertmacro MULTIUSER_INIT
FunctionEnd

Function un.onInit
  !insertmacro MULTIUSER_UNINIT
FunctionEnd
