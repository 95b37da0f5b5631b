; The Windows installer of Koru, koru-setup.exe, built by `make windows-installer` with
; NSIS. It installs the 32-bit koru.dll into "Program Files (x86)\Koru" (on a 32-bit
; Windows into "Program Files\Koru") and, on a 64-bit Windows, the 64-bit one into
; "Program Files\Koru", registers each with the regsvr32 of its own bitness, writes a sample
; koru.ini and the uninstaller beside the 32-bit DLL, and enters itself in Programs and
; Features. The uninstaller unregisters both and removes every file, folder and key the
; installer made. /S installs or uninstalls silently.
; makensis -DVERSION=1.2.0 -DX86_DLL=... -DX64_DLL=... -DSAMPLE_INI=... -DOUTFILE=... koru.nsi
Unicode true
!include "LogicLib.nsh"
!include "x64.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Koru"

Name "Koru ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES32\Koru"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "Koru"
VIAddVersionKey "CompanyName" "Koru"
VIAddVersionKey "FileDescription" "Koru payment terminal control setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Koru"

Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Registers or unregisters one DLL with a regsvr32; ends the installer with exit code 2 on failure.
!macro RegisterWith REGSVR32 SWITCHES DLL
  ExecWait '"${REGSVR32}" /s ${SWITCHES} "${DLL}"' $0
  ${If} $0 != 0
    DetailPrint "regsvr32 ${SWITCHES} ${DLL} failed: $0"
    SetErrorLevel 2
    Abort
  ${EndIf}
!macroend

Section "Koru"
  SetOutPath "$INSTDIR"
  File "/oname=koru.dll" "${X86_DLL}"
  SetOverwrite off
  File "/oname=koru.ini" "${SAMPLE_INI}"
  SetOverwrite on
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; $SYSDIR of this 32-bit program is the 32-bit system folder on either Windows.
  !insertmacro RegisterWith "$SYSDIR\regsvr32.exe" "" "$INSTDIR\koru.dll"
  ${If} ${RunningX64}
    SetOutPath "$PROGRAMFILES64\Koru"
    File "/oname=koru.dll" "${X64_DLL}"
    ${DisableX64FSRedirection}
    !insertmacro RegisterWith "$WINDIR\System32\regsvr32.exe" "" "$PROGRAMFILES64\Koru\koru.dll"
    ${EnableX64FSRedirection}
  ${EndIf}
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Koru ${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Koru"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  ${If} ${RunningX64}
    ${DisableX64FSRedirection}
    ExecWait '"$WINDIR\System32\regsvr32.exe" /s /u "$PROGRAMFILES64\Koru\koru.dll"'
    ${EnableX64FSRedirection}
    Delete "$PROGRAMFILES64\Koru\koru.dll"
    RMDir "$PROGRAMFILES64\Koru"
  ${EndIf}
  ExecWait '"$SYSDIR\regsvr32.exe" /s /u "$INSTDIR\koru.dll"'
  Delete "$INSTDIR\koru.dll"
  Delete "$INSTDIR\koru.ini"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
