; Vesk's installer for Windows: one file, vesk-setup-<version>.exe, that puts the program and the
; two libraries it opens beside itself in the user's own programs folder, with a Start-menu entry
; and an uninstaller listed among the user's installed programs. It never asks for an
; administrator: everything it writes belongs to the user who runs it.
;
; Built by the windows build (target "installer"), which passes:
;   PRODUCT, VERSION, IDENTIFIER, PROGRAM_DIR (where vesk.exe is), LIBRARY_DIR (where the two DLLs
;   are; PROGRAM_DIR when not given), OUT_FILE, and COMPRESSOR when not NSIS's best (the update
;   road's second installer is packed quickly)
;
; Ways to run it:
;   (no option)  the usual pages: where to install, then the progress
;   /S           silent: no window at all
;   /P           passive, as the program's updater starts it: the progress only, no questions,
;                and the window closes itself when done
;   /R           start the installed program once the install is done (the updater's
;                "come back" install)
;   -- <args>    the rest of the line is the program's own, for that start: the updater hands on
;                the command line the running copy was started with, so it comes back the same
;   /D=<folder>  install elsewhere (the last option, as NSIS reads it)

; A 64-bit installer for a 64-bit program: it runs where the program can, WoW64 or not.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
!ifdef COMPRESSOR
SetCompressor ${COMPRESSOR}
!else
SetCompressor /SOLID lzma
!endif
!ifndef LIBRARY_DIR
!define LIBRARY_DIR "${PROGRAM_DIR}"
!endif

!include "FileFunc.nsh"
!include "LogicLib.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"

Name "${PRODUCT}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} installer"
VIAddVersionKey /LANG=0 "CompanyName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PRODUCT}"

Var passive
Var start_after
Var program_args

Page directory skip_when_passive
Page instfiles

UninstPage uninstConfirm
UninstPage instfiles

; Splits the parameters in $0 at the first " -- ": the installer's own options stay in $0, the
; program's arguments go to $program_args. The options are read from their part only, so that
; nothing of the program's line can read as one of them.
Function split_program_args
  StrCpy $program_args ""
  StrLen $3 $0
  StrCpy $2 0
  ${DoWhile} $2 < $3
    StrCpy $4 $0 4 $2
    ${If} $4 == " -- "
      IntOp $5 $2 + 4
      StrCpy $program_args $0 "" $5
      StrCpy $0 $0 $2
      ${Break}
    ${EndIf}
    IntOp $2 $2 + 1
  ${Loop}
FunctionEnd

Function .onInit
  ${GetParameters} $0
  Call split_program_args
  StrCpy $passive 0
  StrCpy $start_after 0
  ClearErrors
  ${GetOptionsS} $0 "/P" $1
  ${IfNot} ${Errors}
    StrCpy $passive 1
    SetAutoClose true
  ${EndIf}
  ClearErrors
  ${GetOptionsS} $0 "/R" $1
  ${IfNot} ${Errors}
    StrCpy $start_after 1
  ${EndIf}
FunctionEnd

Function skip_when_passive
  ${If} $passive == 1
    Abort
  ${EndIf}
FunctionEnd

; The updater starts the installer and then the running copy ends; Windows keeps a running
; program's file open, so the install waits (up to a minute) until the old copy has let go of it.
Function wait_for_running_copy
  ${IfNot} ${FileExists} "$INSTDIR\vesk.exe"
    Return
  ${EndIf}
  StrCpy $2 0
  ${Do}
    ClearErrors
    FileOpen $1 "$INSTDIR\vesk.exe" a
    ${IfNot} ${Errors}
      FileClose $1
      ${Break}
    ${EndIf}
    IntOp $2 $2 + 1
    ${If} $2 >= 600
      ${Break}
    ${EndIf}
    Sleep 100
  ${Loop}
FunctionEnd

Section "${PRODUCT}"
  SetShellVarContext current
  Call wait_for_running_copy
  SetOutPath "$INSTDIR"
  SetOverwrite on
  File "${PROGRAM_DIR}/vesk.exe"
  File "${LIBRARY_DIR}/onnxruntime.dll"
  File "${LIBRARY_DIR}/libwebview.dll"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\vesk.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\vesk.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Function .onInstSuccess
  ${If} $start_after == 1
    Exec '"$INSTDIR\vesk.exe" $program_args'
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\vesk.exe"
  Delete "$INSTDIR\onnxruntime.dll"
  Delete "$INSTDIR\libwebview.dll"
  Delete "$INSTDIR\uninstall.exe"
  ; Only an empty folder goes: whatever else is in it is not the installer's.
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
