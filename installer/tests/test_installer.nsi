; Test installer for the installer plug-in: a real NSIS (Unicode) installer
; that loads velliant.dll and writes every plug-in result to a log file.
; Built with makensis -DPLUGIN_DIR=<folder of velliant.dll> -DOUT_FILE=<exe>.
; At run time ORVANE_INSTALLER_LOG names the log, ORVANE_FONTS_DIR the UI
; fonts folder, ORVANE_INSTALL_DIR the install folder, ORVANE_REFERENCE_DIR
; the files about to be installed and ORVANE_PUBLISHER the report publisher
; to restart (Windows paths).

Unicode true
!addplugindir /x86-unicode "${PLUGIN_DIR}"
!include "MUI2.nsh"

Name "Tarvossa"
OutFile "${OUT_FILE}"
RequestExecutionLevel user
InstallDir "$TEMP\VelliantTest"
ShowInstDetails nevershow

Var LogPath
Var FontsDir

!macro Log text
  FileOpen $9 "$LogPath" a
  FileSeek $9 0 END
  FileWriteUTF16LE $9 "${text}$\r$\n"
  FileClose $9
!macroend

!macro PluginPage kind
  FindWindow $1 "#32770" "" $HWNDPARENT
  velliant::Page ${kind} $1
  Pop $0
  !insertmacro Log "Page${kind} $0"
!macroend

!define MUI_CUSTOMFUNCTION_GUIINIT TakeOverWindow
!define MUI_PAGE_CUSTOMFUNCTION_SHOW LocationShow
!insertmacro MUI_PAGE_DIRECTORY
!define MUI_PAGE_CUSTOMFUNCTION_SHOW InstallingShow
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE InstallingDone
!define MUI_INSTFILESPAGE_FINISHHEADER_TEXT "安装完成"
!insertmacro MUI_PAGE_INSTFILES
; Leaving the finish page lands here: the plug-in says what the user chose.
Page custom FinishChoice
!insertmacro MUI_LANGUAGE "SimpChinese"

Function .onInit
  ReadEnvStr $LogPath ORVANE_INSTALLER_LOG
  ReadEnvStr $FontsDir ORVANE_FONTS_DIR
  ReadEnvStr $0 ORVANE_INSTALL_DIR
  StrCmp $0 "" +2
  StrCpy $INSTDIR $0
FunctionEnd

Function TakeOverWindow
  velliant::Init "2.0.4" "3" "$FontsDir"
  Pop $0
  !insertmacro Log "Init $0"
FunctionEnd

Function LocationShow
  !insertmacro PluginPage 1
FunctionEnd

Function InstallingShow
  !insertmacro PluginPage 2
FunctionEnd

Function InstallingDone
  !insertmacro PluginPage 3
FunctionEnd

Function FinishChoice
  velliant::FinishAction
  Pop $0
  !insertmacro Log "Finish $0"
  Abort
FunctionEnd

!macro InstallFile name
  FileOpen $2 "$INSTDIR\${name}" w
  FileWrite $2 "${name}"
  FileClose $2
  Sleep 400
  velliant::FileDone
  Pop $0
  !insertmacro Log "FileDone ${name} $0"
!macroend

Section "Program"
  SetOutPath "$INSTDIR"
  ; Before any file is copied: an interrupted update, the companions and
  ; the files about to be replaced, then the pending reports.
  velliant::CheckRecovery "$INSTDIR\update"
  Pop $0
  !insertmacro Log "CheckRecovery $0"
  ReadEnvStr $4 ORVANE_REFERENCE_DIR
  velliant::PrepareUpdate "$4" "$INSTDIR"
  Pop $0
  !insertmacro Log "PrepareUpdate $0"
  ReadEnvStr $3 ORVANE_PUBLISHER
  velliant::ResumeReports "$INSTDIR\diagnostics" "$3"
  Pop $0
  !insertmacro Log "ResumeReports $0"
  !insertmacro InstallFile "one.txt"
  !insertmacro InstallFile "two.txt"
  !insertmacro InstallFile "three.txt"
  velliant::Commit
  Pop $0
  !insertmacro Log "Commit $0"
  velliant::Finalize
  Pop $0
  !insertmacro Log "Finalize $0"
SectionEnd
