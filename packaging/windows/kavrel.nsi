; The Windows installer of Kavrel: the 32-bit Kavrel.dll for 32-bit programs
; and, on 64-bit Windows, the 64-bit one for 64-bit programs, each registered
; by the regsvr32 of its bitness. The uninstaller unregisters and removes
; both; it keeps the driver's settings in the ASCOM profile unless asked
; (the box in its dialog, or /REMOVESETTINGS on its command line).
;
; makensis -DVERSION=1.0.0 -DDLL32=... -DDLL64=... -DOUTFILE=... kavrel.nsi
; (tools/build.d/windows.sh passes the project's version and the two builds).
Unicode true
!include LogicLib.nsh
!include x64.nsh
!include FileFunc.nsh
!include nsDialogs.nsh

!ifndef VERSION | DLL32 | DLL64 | OUTFILE
  !error "Give -DVERSION, -DDLL32, -DDLL64 and -DOUTFILE"
!endif

!define PRODUCT "Kavrel"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kavrel"
; The ASCOM profile of the driver, in the 32-bit registry view that both DLLs use.
!define PROFILE_KEY "Software\ASCOM\Focuser Drivers\Kavrel.focuser"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel admin
InstallDir "$PROGRAMFILES32\Kavrel"
ShowInstDetails show
ShowUninstDetails show
SetCompressor /SOLID lzma

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "Kavrel"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "the Kavrel developers"

Page instfiles
UninstPage custom un.SettingsPage un.SettingsPageLeave
UninstPage instfiles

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
  ; 32-bit: this installer is a 32-bit program, so $SYSDIR is the 32-bit
  ; system folder (SysWOW64 on 64-bit Windows).
  SetOutPath "$PROGRAMFILES32\Kavrel"
  File "/oname=Kavrel.dll" "${DLL32}"
  WriteUninstaller "$PROGRAMFILES32\Kavrel\Uninstall.exe"
  !insertmacro Register "$SYSDIR\regsvr32.exe" "$PROGRAMFILES32\Kavrel\Kavrel.dll"

  ${If} ${RunningX64}
    SetOutPath "$PROGRAMFILES64\Kavrel"
    File "/oname=Kavrel.dll" "${DLL64}"
    ${DisableX64FSRedirection}
    !insertmacro Register "$WINDIR\System32\regsvr32.exe" "$PROGRAMFILES64\Kavrel\Kavrel.dll"
    ${EnableX64FSRedirection}
  ${EndIf}

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} ASCOM Focuser driver"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Kavrel"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$PROGRAMFILES32\Kavrel"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$PROGRAMFILES32\Kavrel\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$PROGRAMFILES32\Kavrel\Uninstall.exe" /S'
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

Section "Uninstall"
  ${If} ${RunningX64}
    ${DisableX64FSRedirection}
    !insertmacro Unregister "$WINDIR\System32\regsvr32.exe" "$PROGRAMFILES64\Kavrel\Kavrel.dll"
    ${EnableX64FSRedirection}
    Delete "$PROGRAMFILES64\Kavrel\Kavrel.dll"
    RMDir "$PROGRAMFILES64\Kavrel"
  ${EndIf}
  !insertmacro Unregister "$SYSDIR\regsvr32.exe" "$PROGRAMFILES32\Kavrel\Kavrel.dll"
  Delete "$PROGRAMFILES32\Kavrel\Kavrel.dll"

  ${If} $RemoveSettings == 1
    DetailPrint "Removing the settings from the ASCOM profile"
    SetRegView 32
    DeleteRegKey HKLM "${PROFILE_KEY}"
    SetRegView lastused
  ${EndIf}

  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  Delete "$PROGRAMFILES32\Kavrel\Uninstall.exe"
  RMDir "$PROGRAMFILES32\Kavrel"
SectionEnd
