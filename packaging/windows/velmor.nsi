; The Windows installer of VELMOR Debugging Software, built by scripts/windows
; with makensis from the folder that also goes into the zip:
;   makensis -DVERSION=0.1.0 -DSOURCE=<folder> -DFILES=<files.nsh>
;            -DUNFILES=<uninstall-files.nsh> -DOUTFILE=<setup.exe> velmor.nsi
; FILES and UNFILES list that folder's files (File and Delete lines), so the
; uninstaller takes away exactly what was installed and nothing else in the
; folder.
;
; For one user (no administrator rights needed, under
; %LOCALAPPDATA%\Programs) or for everyone on the machine (Program Files), as
; chosen on the first page or with /CurrentUser or /AllUsers; one user by
; default, also for a silent /S install (else the mode of an earlier
; install). Optional: the
; Start menu entry (on by default) and the folder on the PATH for velmor.exe
; (off by default; /AddToPath selects it, also for a silent /S install).
; A 64-bit installer for a 64-bit program (and wine64 runs it in the tests).
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma

!define APP_NAME "VELMOR Debugging Software"
!define APP_KEY "velmor-debug"
!define PUBLISHER "VELMOR Debugging Software team"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_KEY}"
!define SETTINGS_KEY "Software\VELMOR\${APP_KEY}"
!define USER_ENVIRONMENT "Environment"
!define MACHINE_ENVIRONMENT "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"

Name "${APP_NAME} ${VERSION}"
OutFile "${OUTFILE}"
BrandingText "${APP_NAME} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${APP_NAME}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${APP_NAME} ${VERSION} setup"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_INSTALLMODE_DEFAULT_CURRENTUSER
!define MULTIUSER_USE_PROGRAMFILES64
!define MULTIUSER_INSTALLMODE_INSTDIR "${APP_NAME}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_KEY "${SETTINGS_KEY}"
!define MULTIUSER_INSTALLMODE_DEFAULT_REGISTRY_VALUENAME "InstallMode"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_KEY "${SETTINGS_KEY}"
!define MULTIUSER_INSTALLMODE_INSTDIR_REGISTRY_VALUENAME "InstallLocation"
!include MultiUser.nsh
!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include StrFunc.nsh
${Using:StrFunc} StrStr
${Using:StrFunc} UnStrRep
!include WinMessages.nsh

!define MUI_ABORTWARNING
; The installer wears the window's icon (drawn by the build from packaging/).
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${NSISDIR}\Contrib\Graphics\Icons\modern-uninstall.ico"
!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_LICENSE "${SOURCE}/LICENSE.txt"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\velmor-debug.exe"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\User guide.txt"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Show the user guide"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The PATH of this install's context: the user's own or the machine's.
!macro PATH_CONTEXT root key
  ${If} $MultiUser.InstallMode == "AllUsers"
    StrCpy ${root} "HKLM"
    StrCpy ${key} "${MACHINE_ENVIRONMENT}"
  ${Else}
    StrCpy ${root} "HKCU"
    StrCpy ${key} "${USER_ENVIRONMENT}"
  ${EndIf}
!macroend

Var PathRoot
Var PathKey
Var PathValue
Var Found

!macro READ_PATH
  !insertmacro PATH_CONTEXT $PathRoot $PathKey
  ${If} $PathRoot == "HKLM"
    ReadRegStr $PathValue HKLM "$PathKey" "Path"
  ${Else}
    ReadRegStr $PathValue HKCU "$PathKey" "Path"
  ${EndIf}
!macroend

!macro WRITE_PATH
  ${If} $PathValue == ""
    ${If} $PathRoot == "HKLM"
      DeleteRegValue HKLM "$PathKey" "Path"
    ${Else}
      DeleteRegValue HKCU "$PathKey" "Path"
    ${EndIf}
  ${ElseIf} $PathRoot == "HKLM"
    WriteRegExpandStr HKLM "$PathKey" "Path" "$PathValue"
  ${Else}
    WriteRegExpandStr HKCU "$PathKey" "Path" "$PathValue"
  ${EndIf}
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
!macroend

Section "!${APP_NAME}" SectionMain
  SectionIn RO
  SetOutPath "$INSTDIR"
  !include "${FILES}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr SHCTX "${SETTINGS_KEY}" "InstallMode" "$MultiUser.InstallMode"
  WriteRegStr SHCTX "${SETTINGS_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\velmor-debug.exe"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" \
    '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode'
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" \
    '"$INSTDIR\uninstall.exe" /$MultiUser.InstallMode /S'
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "Start menu entry" SectionStartMenu
  CreateShortcut "$SMPROGRAMS\${APP_NAME}.lnk" "$INSTDIR\velmor-debug.exe"
  CreateShortcut "$SMPROGRAMS\${APP_NAME} user guide.lnk" "$INSTDIR\User guide.txt"
SectionEnd

; NSIS strings hold 1024 characters: a longer PATH is left as it is rather
; than cut short, and the installer says so.
Section /o "velmor.exe on the PATH" SectionPath
  !insertmacro READ_PATH
  StrLen $0 $PathValue
  ${If} $0 > 900
    MessageBox MB_OK|MB_ICONINFORMATION "The PATH is too long for this installer to change \
      safely. To call velmor from any folder, add $INSTDIR to the PATH yourself." /SD IDOK
    Return
  ${EndIf}
  ${StrStr} $Found "$PathValue;" "$INSTDIR;"
  ${If} $Found == ""
    ${If} $PathValue == ""
      StrCpy $PathValue "$INSTDIR"
    ${Else}
      StrCpy $PathValue "$PathValue;$INSTDIR"
    ${EndIf}
    !insertmacro WRITE_PATH
    WriteRegDWORD SHCTX "${SETTINGS_KEY}" "AddedToPath" 1
  ${EndIf}
SectionEnd

LangString DESC_Main ${LANG_ENGLISH} "The window (velmor-debug.exe), the command line (velmor.exe), Qt and the runtime."
LangString DESC_StartMenu ${LANG_ENGLISH} "Entries for the window and its user guide in the Start menu."
LangString DESC_Path ${LANG_ENGLISH} "The program's folder on the PATH, so that velmor can be called from any command prompt."
!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SectionMain} $(DESC_Main)
  !insertmacro MUI_DESCRIPTION_TEXT ${SectionStartMenu} $(DESC_StartMenu)
  !insertmacro MUI_DESCRIPTION_TEXT ${SectionPath} $(DESC_Path)
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function .onInit
  SetRegView 64
  !insertmacro MULTIUSER_INIT
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/AddToPath" $1
  ${IfNot} ${Errors}
    SectionSetFlags ${SectionPath} ${SF_SELECTED}
  ${EndIf}
FunctionEnd

Section "Uninstall"
  ReadRegDWORD $0 SHCTX "${SETTINGS_KEY}" "AddedToPath"
  ${If} $0 == 1
    !insertmacro READ_PATH
    ${UnStrRep} $PathValue "$PathValue" ";$INSTDIR" ""
    ${UnStrRep} $PathValue "$PathValue" "$INSTDIR;" ""
    ${If} $PathValue == "$INSTDIR"
      StrCpy $PathValue ""
    ${EndIf}
    !insertmacro WRITE_PATH
  ${EndIf}
  Delete "$SMPROGRAMS\${APP_NAME}.lnk"
  Delete "$SMPROGRAMS\${APP_NAME} user guide.lnk"
  !include "${UNFILES}"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
  DeleteRegKey SHCTX "${SETTINGS_KEY}"
  DeleteRegKey /ifempty SHCTX "Software\VELMOR"
SectionEnd

Function un.onInit
  SetRegView 64
  !insertmacro MULTIUSER_UNINIT
FunctionEnd
