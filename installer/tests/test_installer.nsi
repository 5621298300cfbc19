; Test installer for the installer plug-in: a real NSIS (Unicode) installer
; that loads velliant.dll and writes every plug-in result to a log file.
; Built with makensis -DPLUGIN_DIR=<folder of velliant.dll> -DOUT_FILE=<exe>.
; At run time ORVANE_INSTALLER_LOG names the log and ORVANE_FONTS_DIR the
; UI fonts folder (Windows paths).

Unicode true
!addplugindir /x86-unicode "${PLUGIN_DIR}"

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

Function .onGUIInit
  ReadEnvStr $LogPath ORVANE_INSTALLER_LOG
  ReadEnvStr $FontsDir ORVANE_FONTS_DIR
  velliant::Init "2.0.4" "3" "$FontsDir"
  Pop $0
  !insertmacro Log "Init $0"
FunctionEnd

Page directory
Page instfiles

Section "Program"
  SetOutPath "$INSTDIR"
SectionEnd
