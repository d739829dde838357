; The Windows installer of Migratus: the window, migratus-cli and pv-finder, the user's manual
; with the window pictures, Start-menu entries for the window and the manual, "Open with" entries
; for the four input kinds, and an uninstaller that removes exactly what was installed. For the
; current user (the user's Programs folder and HKEY_CURRENT_USER) or for all users (Program Files
; and HKEY_LOCAL_MACHINE), side by side when both are installed; silently with /S, then
; /CurrentUser or /AllUsers chooses (all users is the default for an administrator), and /D=
; the folder, in either mode.
; Exit statuses beyond NSIS's own (1: cancelled, 2: aborted): 3, a program of the installation
; runs (installer and uninstaller alike; nothing is changed); 4, the folder given with /D= cannot
; be used (the installer installs nothing); 2, the uninstaller finds no installation of its
; folder registered; 5, removing an installation for all users needs an administrator.
;   makensis -DVERSION=1.0.0 -DBINARIES_X64=folder -DBINARIES_X86=folder -DICON=migratus.ico
;            -DKINDS=BUILD/input_kinds.nsh -DOUTFILE=setup.exe migratus.nsi
; scripts/package.sh gives these: VERSION is the project's version (CMakeLists.txt), BINARIES_X64
; and BINARIES_X86 the installed programs and the manual of the 64-bit and the 32-bit build.

; One installer for 32-bit and 64-bit Windows: it is itself a 32-bit program, which both run, and
; installs the programs of the system's architecture (the x64 ones on 64-bit Windows, the x86
; ones on 32-bit Windows). -DTARGET=amd64-unicode makes the same script into a 64-bit installer,
; which is never shipped: scripts/windows-installer-test.sh tries it where no 32-bit program runs.
!ifndef TARGET
  !define TARGET x86-unicode
!endif
Target ${TARGET}
; No copyright line in the version resource.
!pragma warning disable 9100
SetCompressor /SOLID lzma

!define PRODUCT "Migratus"
!define PUBLISHER "The Migratus authors"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Migratus"
; The program's identifiers for "Open with"; the extensions' own default entries are never set.
!define APP_KEY "Software\Classes\Applications\Migratus.exe"
!define PROGID_PREFIX "Migratus"

!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
; For all users in Program Files: $PROGRAMFILES64 is the native one, the same as $PROGRAMFILES
; on 32-bit Windows.
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_INSTDIR "${PRODUCT}"
; A later install or the uninstaller finds the mode and the folder of the installation.
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME "InstallLocation"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_KEY "${UNINSTALL_KEY}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_VALUENAME "InstallLocation"
; Called whenever the mode is set (at the start and on the mode page): a folder given with /D=
; stays the folder, whatever the mode's default.
!define MULTIUSER_INSTALLMODE_FUNCTION KeepChosenFolder
; The uninstaller does not choose a mode: it belongs to the installation in its own folder.
!define MULTIUSER_NOUNINSTALL
!include MultiUser.nsh
!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include x64.nsh

; The folder given with /D=, as a full path; empty without one.
Var ChosenFolder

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

; The input kinds, each with its own "Open with" entry: ForEachKind, made by the build from
; the converter's table of input kinds (KINDS names the file).
!include "${KINDS}"

!macro RegisterKind EXT DESCRIPTION
  WriteRegStr SHCTX "Software\Classes\${PROGID_PREFIX}.${EXT}" "" "${DESCRIPTION}"
  WriteRegStr SHCTX "Software\Classes\${PROGID_PREFIX}.${EXT}\DefaultIcon" "" "$INSTDIR\Migratus.exe,0"
  WriteRegStr SHCTX "Software\Classes\${PROGID_PREFIX}.${EXT}\shell\open\command" "" '"$INSTDIR\Migratus.exe" "%1"'
  ; Offered for up to 100 files chosen together, not 15: Explorer starts the program once for
  ; each, and the first window converts them all.
  WriteRegStr SHCTX "Software\Classes\${PROGID_PREFIX}.${EXT}\shell\open" "MultiSelectModel" "Player"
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

; The files' times in the installer are not those of the build: the same build packaged again
; gives the same installer.
SetDateSave off
; A file that cannot be written (a program started after the check below) ends the installation
; as failed: silently it would be skipped, and the installer would report success over a mix of
; old and new programs.
AllowSkipFiles off

; A folder as Windows reads it (GetFullPathNameW): "/" as "\", "." and ".." resolved, repeated
; separators and trailing dots and blanks dropped, and no final separator. The text must be a full
; path, on a drive (C:\...) or a network share (\\server\share\...); for anything else, and for a
; drive's root, the result is empty. Push the text, call, pop the folder.
!macro DefineFullFolder UN
Function ${UN}FullFolder
  Exch $0
  Push $1
  Push $2
  StrCpy $1 $0 2 1
  StrCpy $2 $0 2
  ${If} $1 == ":\"
  ${OrIf} $1 == ":/"
  ${OrIf} $2 == "\\"
  ${OrIf} $2 == "//"
  ${OrIf} $2 == "\/"
  ${OrIf} $2 == "/\"
    System::Call 'kernel32::GetFullPathNameW(w r0, i ${NSIS_MAX_STRLEN}, w .r1, p 0) i .r2'
    ${If} $2 > 0
    ${AndIf} $2 < ${NSIS_MAX_STRLEN}
      StrCpy $0 $1
      StrCpy $1 $0 1 -1
      ${If} $1 == "\"
        StrCpy $0 $0 -1
      ${EndIf}
      ; A drive's root ("C:") is no folder to install into.
      StrLen $1 $0
      ${If} $1 <= 2
        StrCpy $0 ""
      ${EndIf}
    ${Else}
      StrCpy $0 ""
    ${EndIf}
  ${Else}
    StrCpy $0 ""
  ${EndIf}
  Pop $2
  Pop $1
  Exch $0
FunctionEnd
!macroend
!insertmacro DefineFullFolder ""
!insertmacro DefineFullFolder "un."

; A program of the installation in $INSTDIR that is running can be neither replaced nor removed:
; the user is asked to close it; silently, or when the user cancels, the installer or the
; uninstaller ends with exit status 3 before it has changed anything.
!macro CheckNotRunning PROGRAM
  ${Do}
    ClearErrors
    ${IfNot} ${FileExists} "$INSTDIR\${PROGRAM}"
      ${Break}
    ${EndIf}
    ; A running program's file cannot be opened for writing.
    FileOpen $0 "$INSTDIR\${PROGRAM}" a
    ${IfNot} ${Errors}
      FileClose $0
      ${Break}
    ${EndIf}
    ${IfNot} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PROGRAM} of $INSTDIR is running. Close it, then press Retry." /SD IDCANCEL IDRETRY`
      SetErrorLevel 3
      Quit
    ${EndIf}
  ${Loop}
!macroend

!macro RefuseWhileRunning
  !insertmacro CheckNotRunning Migratus.exe
  !insertmacro CheckNotRunning migratus-cli.exe
  !insertmacro CheckNotRunning pv-finder.exe
!macroend

!macro InstallPrograms BINARIES
  File "${BINARIES}\Migratus.exe"
  File "${BINARIES}\migratus-cli.exe"
  File "${BINARIES}\pv-finder.exe"
!macroend

Section "Migratus"
  ; The folder as the list of installed programs names it, whether it came from /D=, the folder
  ; page or an earlier installation.
  Push $INSTDIR
  Call FullFolder
  Pop $0
  ${If} $0 != ""
    StrCpy $INSTDIR $0
  ${EndIf}
  ; An upgrade over a running program would leave the old one beside the new ones.
  !insertmacro RefuseWhileRunning
  SetOutPath "$INSTDIR"
  ${If} ${RunningX64}
    !insertmacro InstallPrograms "${BINARIES_X64}"
  ${Else}
    !insertmacro InstallPrograms "${BINARIES_X86}"
  ${EndIf}
  ; The manual and its pictures are the same in both builds.
  File "${BINARIES_X64}\manual.html"
  File "${BINARIES_X64}\window.png"
  File "${BINARIES_X64}\window-windows.png"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\Migratus.lnk" "$INSTDIR\Migratus.exe" "" "$INSTDIR\Migratus.exe" 0
  CreateShortcut "$SMPROGRAMS\Migratus manual.lnk" "$INSTDIR\manual.html"

  !insertmacro ForEachKind RegisterKind
  WriteRegStr SHCTX "${APP_KEY}" "FriendlyAppName" "Migratus"
  WriteRegStr SHCTX "${APP_KEY}\shell\open\command" "" '"$INSTDIR\Migratus.exe" "%1"'
  WriteRegStr SHCTX "${APP_KEY}\shell\open" "MultiSelectModel" "Player"

  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Migratus.exe"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "URLInfoAbout" "$INSTDIR\manual.html"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "HelpLink" "$INSTDIR\manual.html"
  ; In KiB, the size of the installed files.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" "$0"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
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
  Delete "$INSTDIR\manual.html"
  Delete "$INSTDIR\window.png"
  Delete "$INSTDIR\window-windows.png"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\Migratus.lnk"
  Delete "$SMPROGRAMS\Migratus manual.lnk"

  !insertmacro ForEachKind UnregisterKind
  DeleteRegKey SHCTX "${APP_KEY}"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
SectionEnd

; On 64-bit Windows the installer, a 32-bit program, would see the registry of 32-bit programs
; (HKLM\Software\WOW6432Node): the list of installed programs and "Open with" of the installed
; 64-bit programs belong in the system's own view, which the installer and the uninstaller use
; from their start, before the mode reads where an installation is.
!macro UseNativeRegistryView
  ${If} ${RunningX64}
    SetRegView 64
  ${EndIf}
!macroend

Function .onInit
  !insertmacro UseNativeRegistryView
  Call ReadChosenFolder
  !insertmacro MULTIUSER_INIT
FunctionEnd

; The folder given with /D=, into $ChosenFolder as a full path; a folder that cannot be used ends
; the installer with exit status 4 before anything is installed. NSIS reads /D= itself, but puts
; a text that is no folder in its own terms (C:/Tools/Migratus, a missing drive) aside for the
; default folder: the text is taken from the command line instead, where NSIS's own copy of it
; ($CMDLINE) ends just before " /D=".
Function ReadChosenFolder
  StrCpy $ChosenFolder ""
  System::Call 'kernel32::GetCommandLineW() t .r0'
  StrLen $1 $CMDLINE
  StrCpy $2 $0 4 $1
  ${If} $2 != " /D="
    Return
  ${EndIf}
  IntOp $1 $1 + 4
  StrCpy $0 $0 "" $1
  Push $0
  Call FullFolder
  Pop $ChosenFolder
  ${If} $ChosenFolder == ""
    MessageBox MB_OK|MB_ICONSTOP \
      "/D=$0 is not a full path of a folder (such as C:\Programs\${PRODUCT}): nothing is installed." /SD IDOK
    SetErrorLevel 4
    Quit
  ${EndIf}
  ; The folder is made where it is missing: the nearest part of it that exists must be a folder
  ; (not a file), and the drive or share must be there.
  StrCpy $1 $ChosenFolder
  ${Do}
    ${If} ${FileExists} "$1\*.*"
      ${Break}
    ${EndIf}
    ${If} ${FileExists} "$1"
      MessageBox MB_OK|MB_ICONSTOP \
        "$ChosenFolder cannot be made: $1 is a file. Nothing is installed." /SD IDOK
      SetErrorLevel 4
      Quit
    ${EndIf}
    ${GetParent} $1 $2
    ${If} $2 == ""
    ${OrIf} $2 == $1
      MessageBox MB_OK|MB_ICONSTOP \
        "$ChosenFolder cannot be made: $1 does not exist. Nothing is installed." /SD IDOK
      SetErrorLevel 4
      Quit
    ${EndIf}
    StrCpy $1 $2
  ${Loop}
FunctionEnd

Function KeepChosenFolder
  ${If} $ChosenFolder != ""
    StrCpy $INSTDIR $ChosenFolder
  ${EndIf}
FunctionEnd

Function un.onInit
  !insertmacro UseNativeRegistryView
  ; The installation is the one in the uninstaller's own folder ($INSTDIR), whatever the command
  ; line says: the mode is that of the list of installed programs that names this folder.
  ; All three as full paths, so that "C:/Tools/Migratus" or "C:\Tools\x\..\Migratus" (as an
  ; earlier installer stored it) names the same folder as "C:\Tools\Migratus\".
  Push $INSTDIR
  Call un.FullFolder
  Pop $0
  ${If} $0 != ""
    StrCpy $INSTDIR $0
  ${EndIf}
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  Push $0
  Call un.FullFolder
  Pop $0
  ReadRegStr $1 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  Push $1
  Call un.FullFolder
  Pop $1
  ${If} $0 == $INSTDIR
    SetShellVarContext all
    UserInfo::GetAccountType
    Pop $2
    ${If} $2 != "Admin"
      MessageBox MB_OK|MB_ICONSTOP \
        "$(^Name) is installed for all users in $INSTDIR: removing it needs an administrator." /SD IDOK
      SetErrorLevel 5
      Quit
    ${EndIf}
  ${ElseIf} $1 == $INSTDIR
    SetShellVarContext current
  ${Else}
    MessageBox MB_OK|MB_ICONSTOP \
      "No installation of $(^Name) in $INSTDIR is registered: nothing is removed." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  !insertmacro RefuseWhileRunning
FunctionEnd
