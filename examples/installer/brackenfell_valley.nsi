; An installer for one scenery: it installs the scenery's folder, adds it to the simulator's
; library with brackenfelloquist.exe, and tells the user what came of it; its uninstaller takes
; the scenery out of the library again (brackenfelloquist.exe --remove) and deletes the folder.
;
;   makensis -DBFQ_EXE=path\to\brackenfelloquist.exe brackenfell_valley.nsi
;
; Saved as UTF-8 with a byte order mark, so that makensis reads the title's characters as they are.

Unicode true
Target amd64-unicode  ; 64-bit: ExecWait then hands a negative code over as a large unsigned number

!ifndef BFQ_EXE
  !define BFQ_EXE "brackenfelloquist.exe"
!endif
!ifndef OUTFILE
  !define OUTFILE "BrackenfellValleySetup.exe"
!endif

; What this installer adds. Path is written as given: here the absolute folder the scenery is
; installed to; a path relative to the simulator's folder ("Addon Scenery\...") works as well.
!define SCENERY_NAME "Brackenfell Valley"
!define SCENERY_TITLE "Brackenfell Valley (Zürich)"
!define SIMULATOR "FSX"

Name "${SCENERY_NAME}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${SCENERY_NAME}"
; The tool runs with the installer's rights, and the library lies below ProgramData.
RequestExecutionLevel admin

; Shared by the installer and the uninstaller (inserted once more with "un."): NSIS wants an
; uninstaller's functions to carry that prefix.
!macro ACTIVATION_FUNCTIONS UN

; Writes BrackenfelloquistConfig.ini into the working folder $OUTDIR: UTF-16 with its byte order
; mark, so that the title's characters arrive as they are. (WriteINIStr would write the ANSI
; code page, with look-alikes for characters it cannot hold.)
Function ${UN}WriteConfiguration
  FileOpen $1 "$OUTDIR\BrackenfelloquistConfig.ini" w
  FileWriteWord $1 0xFEFF
  FileWriteUTF16LE $1 "[Config]$\r$\n"
  FileWriteUTF16LE $1 "Target=${SIMULATOR}$\r$\n"
  FileWriteUTF16LE $1 "Title=${SCENERY_TITLE}$\r$\n"
  FileWriteUTF16LE $1 "Path=$INSTDIR\${SCENERY_NAME}$\r$\n"
  FileClose $1
FunctionEnd

; Runs the tool in $OUTDIR with the arguments on the stack; leaves its result code in $0.
Function ${UN}RunTool
  Exch $2
  ClearErrors
  ExecWait '"$OUTDIR\brackenfelloquist.exe" $2' $0
  IfErrors 0 +2
    StrCpy $0 "not started"
  ; A 64-bit installer gets -14 as 4294967282: IntOp makes it -14 again, for every comparison
  ; (${If} $0 == -14 compares text), the message and the log.
  IntOp $0 $0 + 0
  Pop $2
FunctionEnd

; The tool's reason in words, left in $1: the last line a dry run (the arguments on the stack)
; prints, which is the line for people on standard error (nsExec gives standard output and
; standard error together).
Function ${UN}ToolReason
  Exch $2
  nsExec::ExecToStack '"$OUTDIR\brackenfelloquist.exe" $2'
  Pop $1  ; the dry run's code
  Pop $1  ; what it printed
  Pop $2
  ; Drop the line breaks at the end, then keep what follows the last one.
  trim:
    StrCpy $2 $1 1 -1
    StrCmp $2 "$\n" +2
    StrCmp $2 "$\r" 0 +3
      StrCpy $1 $1 -1
      Goto trim
  StrLen $3 $1
  find:
    IntOp $3 $3 - 1
    IntCmp $3 0 found found
    StrCpy $2 $1 1 $3
    StrCmp $2 "$\n" 0 find
    IntOp $3 $3 + 1
  found:
  StrCpy $1 $1 "" $3
FunctionEnd

!macroend
!insertmacro ACTIVATION_FUNCTIONS ""
!insertmacro ACTIVATION_FUNCTIONS "un."

; Records which way the installation went, beside the scenery: for support, and for the tests.
!macro RECORD TEXT
  FileOpen $4 "$INSTDIR\activation.log" w
  FileWrite $4 "${TEXT}$\r$\n"
  FileClose $4
!macroend

Section "Scenery"
  SetOutPath "$INSTDIR\${SCENERY_NAME}\scenery"
  File "Brackenfell Valley\scenery\README.txt"

  ; The tool and its configuration stay in a folder of their own, for the uninstaller.
  SetOutPath "$INSTDIR\Activation"
  File "/oname=brackenfelloquist.exe" "${BFQ_EXE}"
  Call WriteConfiguration
  Push ""
  Call RunTool

  IntCmp $0 1 added
  IntCmp $0 2 present
  IntCmp $0 0 other refused other

  added:
    DetailPrint "${SCENERY_NAME} was added to the scenery library."
    !insertmacro RECORD "added 1"
    Goto done
  present:
    DetailPrint "${SCENERY_NAME} was already in the scenery library; nothing was changed."
    !insertmacro RECORD "present 2"
    Goto done
  refused:
    Push "--dry-run"
    Call ToolReason
    MessageBox MB_OK|MB_ICONEXCLAMATION "${SCENERY_NAME} is installed, but it could not be added to the scenery library (code $0):$\r$\n$1" /SD IDOK
    !insertmacro RECORD "refused $0$\r$\n$1"
    SetErrorLevel 3
    Goto done
  other:
    MessageBox MB_OK|MB_ICONSTOP "brackenfelloquist.exe did not run as expected ($0)." /SD IDOK
    !insertmacro RECORD "other $0"
    SetErrorLevel 4
  done:
  WriteUninstaller "$INSTDIR\Uninstall.exe"
SectionEnd

Section "Uninstall"
  ; The same tool and configuration the installer used; Path is not needed to remove.
  SetOutPath "$INSTDIR\Activation"
  Push "--remove"
  Call un.RunTool

  IntCmp $0 1 removed
  IntCmp $0 2 removed  ; not in the library (taken out by hand, or never added): nothing to do
  IntCmp $0 0 other refused other

  refused:
    ; The library is left as it was: keep the scenery's folder, so that the library does not
    ; point at a folder that is gone, and tell the user why.
    Push "--remove --dry-run"
    Call un.ToolReason
    MessageBox MB_OK|MB_ICONEXCLAMATION "${SCENERY_NAME} could not be taken out of the scenery library (code $0), so its folder stays:$\r$\n$1" /SD IDOK
    SetErrorLevel 3
    Goto done
  other:
    MessageBox MB_OK|MB_ICONSTOP "brackenfelloquist.exe did not run as expected ($0)." /SD IDOK
    SetErrorLevel 4
    Goto done
  removed:
    DetailPrint "${SCENERY_NAME} was taken out of the scenery library."
    SetOutPath "$TEMP"  ; a folder in use cannot be deleted
    RMDir /r "$INSTDIR\${SCENERY_NAME}"
    RMDir /r "$INSTDIR\Activation"
    Delete "$INSTDIR\activation.log"
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
  done:
SectionEnd
