; The Windows installer of Kavrel: in the chosen folder, x86\Kavrel.dll for
; 32-bit programs and, on 64-bit Windows, x64\Kavrel.dll for 64-bit programs,
; each registered by the regsvr32 of its bitness, and the driver listed in
; the ASCOM profile so that the Chooser offers it. Pages: welcome, folder,
; progress, finish; /S installs silently (/D=FOLDER, last, chooses the
; folder). The uninstaller unregisters and removes both; it keeps the
; driver's settings in the ASCOM profile unless asked (the box in its
; dialog, or /REMOVESETTINGS on its command line).
;
; makensis -DVERSION=1.0.0 -DDLL32=... -DDLL64=... -DICON=... -DOUTFILE=... kavrel.nsi
; (tools/build.d/windows.sh passes the project's version, the two builds and
; the icon it renders from kavrel.svg).
Unicode true
!include MUI2.nsh
!include LogicLib.nsh
!include x64.nsh
!include FileFunc.nsh
!include nsDialogs.nsh

!ifndef VERSION | DLL32 | DLL64 | ICON | OUTFILE
  !error "Give -DVERSION, -DDLL32, -DDLL64, -DICON and -DOUTFILE"
!endif

!define PRODUCT "Kavrel"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kavrel"
; The ASCOM profile of the driver, in the 32-bit registry view that both DLLs use.
!define PROFILE_KEY "Software\ASCOM\Focuser Drivers\Kavrel.focuser"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel admin
; C:\Program Files\Kavrel (the same folder on 32-bit Windows), or where it was
; installed before.
InstallDir "$PROGRAMFILES64\Kavrel"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
BrandingText "Kavrel ${VERSION}"
ShowUninstDetails show
SetCompressor /SOLID lzma

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "Kavrel"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "the Kavrel developers"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_ABORTWARNING_TEXT "Kavrel is not installed yet. Do you want to leave Setup?"

!define MUI_WELCOMEPAGE_TITLE "Welcome to the Kavrel ${VERSION} Setup"
!define MUI_WELCOMEPAGE_TEXT "Setup installs Kavrel, the ASCOM driver for a telescope focuser on a serial focus controller.$\r$\n$\r$\nIt installs Kavrel.dll for 32-bit astronomy programs and, on 64-bit Windows, for 64-bit ones, registers both and lists Kavrel in the ASCOM Chooser. Settings from an earlier installation are kept.$\r$\n$\r$\nClose the astronomy programs that use the focuser before going on.$\r$\n$\r$\nClick Next to continue."
!insertmacro MUI_PAGE_WELCOME
!define MUI_DIRECTORYPAGE_TEXT_TOP "Setup installs Kavrel in the folder below: the 64-bit driver in its x64 folder, the 32-bit one in its x86 folder. To install it in another folder, click Browse and choose it. Click Install to start."
!insertmacro MUI_PAGE_DIRECTORY
; The progress stays on the screen until Next is clicked.
!define MUI_FINISHPAGE_NOAUTOCLOSE
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "Kavrel is installed"
!define MUI_FINISHPAGE_TEXT "To use the focuser, open the ASCOM Chooser of your astronomy program (its focuser choice), choose $\"Kavrel$\" under Focuser and click Properties to pick the COM port of the focus controller; then connect.$\r$\n$\r$\nWindows' list of installed programs (Apps and Features) removes Kavrel again.$\r$\n$\r$\nClick Finish to close Setup."
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
UninstPage custom un.SettingsPage un.SettingsPageLeave
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

Var RemoveSettings
Var SettingsBox

; Register DLL with regsvr32 of its bitness; stops the install if it fails.
!macro Register REGSVR32 DLL
  DetailPrint "Registering ${DLL}"
  ExecWait '"${REGSVR32}" /s "${DLL}"' $0
  ${If} $0 != 0
    SetErrorLevel 2
    MessageBox MB_ICONSTOP|MB_OK "regsvr32 could not register ${DLL} (exit code $0)." /SD IDOK
    Abort
  ${EndIf}
!macroend

!macro Unregister REGSVR32 DLL
  ${If} ${FileExists} "${DLL}"
    DetailPrint "Unregistering ${DLL}"
    ExecWait '"${REGSVR32}" /s /u "${DLL}"' $0
    ${If} $0 != 0
      DetailPrint "regsvr32 /u ${DLL} failed (exit code $0)"
    ${EndIf}
  ${EndIf}
!macroend

Section "Kavrel"
  SetOutPath "$INSTDIR"
  File "/oname=Kavrel.ico" "${ICON}"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  ; 32-bit: this installer is a 32-bit program, so $SYSDIR is the 32-bit
  ; system folder (SysWOW64 on 64-bit Windows).
  SetOutPath "$INSTDIR\x86"
  File "/oname=Kavrel.dll" "${DLL32}"
  !insertmacro Register "$SYSDIR\regsvr32.exe" "$INSTDIR\x86\Kavrel.dll"

  ${If} ${RunningX64}
    SetOutPath "$INSTDIR\x64"
    File "/oname=Kavrel.dll" "${DLL64}"
    ${DisableX64FSRedirection}
    !insertmacro Register "$WINDIR\System32\regsvr32.exe" "$INSTDIR\x64\Kavrel.dll"
    ${EnableX64FSRedirection}
  ${EndIf}
  SetOutPath "$INSTDIR"

  ; The Chooser lists the drivers of the profile by their description; the
  ; driver writes the same one each time it is created.
  DetailPrint "Listing Kavrel in the ASCOM Chooser"
  SetRegView 32
  WriteRegStr HKLM "${PROFILE_KEY}" "" "Kavrel"
  SetRegView lastused

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} ASCOM Focuser driver"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Kavrel.ico"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Kavrel"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function un.onInit
  StrCpy $RemoveSettings 0
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/REMOVESETTINGS" $R1
  ${IfNot} ${Errors}
    StrCpy $RemoveSettings 1
  ${EndIf}
FunctionEnd

Function un.SettingsPage
  !insertmacro MUI_HEADER_TEXT "Settings" "Keep or remove Kavrel's settings."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 24u "Kavrel's settings (COM port, speeds, backlash and the others) stay in the ASCOM profile for a later install unless you remove them here."
  Pop $0
  ${NSD_CreateCheckbox} 0 30u 100% 12u "&Remove Kavrel's settings from the ASCOM profile"
  Pop $SettingsBox
  ${If} $RemoveSettings == 1
    ${NSD_Check} $SettingsBox
  ${EndIf}
  nsDialogs::Show
FunctionEnd

Function un.SettingsPageLeave
  ${NSD_GetState} $SettingsBox $0
  ${If} $0 == ${BST_CHECKED}
    StrCpy $RemoveSettings 1
  ${Else}
    StrCpy $RemoveSettings 0
  ${EndIf}
FunctionEnd

; $INSTDIR is the uninstaller's own folder.
Section "Uninstall"
  ${If} ${RunningX64}
    ${DisableX64FSRedirection}
    !insertmacro Unregister "$WINDIR\System32\regsvr32.exe" "$INSTDIR\x64\Kavrel.dll"
    ${EnableX64FSRedirection}
    Delete "$INSTDIR\x64\Kavrel.dll"
    RMDir "$INSTDIR\x64"
  ${EndIf}
  !insertmacro Unregister "$SYSDIR\regsvr32.exe" "$INSTDIR\x86\Kavrel.dll"
  Delete "$INSTDIR\x86\Kavrel.dll"
  RMDir "$INSTDIR\x86"

  SetRegView 32
  ${If} $RemoveSettings == 1
    DetailPrint "Removing the settings from the ASCOM profile"
    DeleteRegKey HKLM "${PROFILE_KEY}"
  ${Else}
    ; The settings stay for a later install; the Chooser no longer lists
    ; the driver.
    DeleteRegValue HKLM "${PROFILE_KEY}" ""
  ${EndIf}
  SetRegView lastused

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  Delete "$INSTDIR\Kavrel.ico"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
