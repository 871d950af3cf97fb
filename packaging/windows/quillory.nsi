; The Windows installer: Quillory for every user of the machine under
; Program Files\Quillory, with a Start-menu entry and an inbound firewall
; rule for its two ports; the uninstaller takes all of it away again. Silent
; with /S, both ways. scripts/package-windows defines VERSION, OUTFILE and
; FILES, the macros that install and remove the program's files.
Unicode true
Target amd64-unicode
RequestExecutionLevel admin
ManifestDPIAware true
SetCompressor /SOLID lzma

!include "${FILES}"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillory"
; The plain port and the private one, on private networks alone, and only
; for the program installed here: no other program that takes either port
; while Quillory is not running gets through.
!define RULE 'name="Quillory" dir=in protocol=TCP localport=976,6529 program="$INSTDIR\quillory.exe"'
!define NETSH '"$SYSDIR\netsh.exe" advfirewall firewall'

Name "Quillory"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Quillory"
ShowInstDetails show
ShowUninstDetails show
VIProductVersion "${VERSION}.0"
VIAddVersionKey ProductName "Quillory"
VIAddVersionKey ProductVersion "${VERSION}"
VIAddVersionKey FileVersion "${VERSION}"
VIAddVersionKey FileDescription "Quillory installer"
VIAddVersionKey LegalCopyright "MIT licence"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetShellVarContext all
FunctionEnd

Section
  !insertmacro QUILLORY_INSTALL_FILES
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Quillory.lnk" "$INSTDIR\quillory.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" DisplayName "Quillory"
  WriteRegStr HKLM "${UNINSTALL_KEY}" DisplayVersion "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" Publisher "Quillory developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" DisplayIcon "$INSTDIR\quillory.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" InstallLocation "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" UninstallString '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" QuietUninstallString '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" NoModify 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" NoRepair 1

  ; A rule left by an earlier install goes first, so there is always one.
  nsExec::Exec '${NETSH} delete rule ${RULE}'
  Pop $0
  nsExec::Exec '${NETSH} add rule ${RULE} action=allow profile=private'
  Pop $0
  StrCmp $0 0 +2
    DetailPrint "The firewall rule for ports 976 and 6529 could not be added (netsh: $0)."
SectionEnd

Section Uninstall
  nsExec::Exec '${NETSH} delete rule ${RULE}'
  Pop $0
  Delete "$SMPROGRAMS\Quillory.lnk"
  !insertmacro QUILLORY_REMOVE_FILES
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
