; The Windows installer: the program folder laid out by scripts/win_package.sh, a Start-menu entry,
; an uninstaller, and "Open with" entries for the audio types the program reads. Per user, so no
; administrator rights are needed.
;   makensis -DVERSION=1.0 -DSTAGE=<program folder> -DOUTFILE=<installer.exe> orv.nsi
; STAGE/../uninstall_files.nsh lists the files and folders of STAGE (written by the same script), so
; the uninstaller removes exactly what was installed.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma

!ifndef VERSION
  !error "VERSION must be defined"
!endif
!ifndef STAGE
  !error "STAGE must be defined"
!endif
!ifndef OUTFILE
  !error "OUTFILE must be defined"
!endif

!define APP_NAME "Orv Audio Visualizer"
!define APP_EXE "orv.exe"
!define PROGID "OrvAudioVisualizer.Audio"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\OrvAudioVisualizer"

Name "${APP_NAME} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${APP_NAME}"
InstallDirRegKey HKCU "Software\Orvalen\${APP_NAME}" "InstallDir"
RequestExecutionLevel user

!include "MUI2.nsh"
!define MUI_FINISHPAGE_RUN "$INSTDIR\${APP_EXE}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; One extension offered to the program in "Open with", and the program listed for it.
!macro ASSOCIATE EXT
  WriteRegStr HKCU "Software\Classes\${EXT}\OpenWithProgids" "${PROGID}" ""
  WriteRegStr HKCU "Software\Classes\Applications\${APP_EXE}\SupportedTypes" "${EXT}" ""
!macroend
!macro UNASSOCIATE EXT
  DeleteRegValue HKCU "Software\Classes\${EXT}\OpenWithProgids" "${PROGID}"
  DeleteRegKey /ifempty HKCU "Software\Classes\${EXT}\OpenWithProgids"
  DeleteRegKey /ifempty HKCU "Software\Classes\${EXT}"
!macroend

Section "Install"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File /r "${STAGE}/*.*"
  WriteUninstaller "$INSTDIR\Uninstall.exe"

  CreateShortCut "$SMPROGRAMS\${APP_NAME}.lnk" "$INSTDIR\${APP_EXE}"

  ; The file types: a ProgID that opens the file in the program (its one argument is the path).
  WriteRegStr HKCU "Software\Classes\${PROGID}" "" "Audio file (${APP_NAME})"
  WriteRegStr HKCU "Software\Classes\${PROGID}\DefaultIcon" "" "$INSTDIR\${APP_EXE},0"
  WriteRegStr HKCU "Software\Classes\${PROGID}\shell\open\command" "" '"$INSTDIR\${APP_EXE}" "%1"'
  WriteRegStr HKCU "Software\Classes\Applications\${APP_EXE}" "FriendlyAppName" "${APP_NAME}"
  WriteRegStr HKCU "Software\Classes\Applications\${APP_EXE}\shell\open\command" "" '"$INSTDIR\${APP_EXE}" "%1"'
  !insertmacro ASSOCIATE ".wav"
  !insertmacro ASSOCIATE ".flac"
  !insertmacro ASSOCIATE ".mp3"
  !insertmacro ASSOCIATE ".ogg"
  !insertmacro ASSOCIATE ".m4a"
  !insertmacro ASSOCIATE ".aac"
  !insertmacro ASSOCIATE ".aiff"
  !insertmacro ASSOCIATE ".aif"
  !insertmacro ASSOCIATE ".aifc"

  WriteRegStr HKCU "Software\Orvalen\${APP_NAME}" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Orvalen"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${APP_EXE}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  ; Tell the shell the associations changed (SHCNE_ASSOCCHANGED).
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\${APP_NAME}.lnk"
  !insertmacro UNASSOCIATE ".wav"
  !insertmacro UNASSOCIATE ".flac"
  !insertmacro UNASSOCIATE ".mp3"
  !insertmacro UNASSOCIATE ".ogg"
  !insertmacro UNASSOCIATE ".m4a"
  !insertmacro UNASSOCIATE ".aac"
  !insertmacro UNASSOCIATE ".aiff"
  !insertmacro UNASSOCIATE ".aif"
  !insertmacro UNASSOCIATE ".aifc"
  DeleteRegKey HKCU "Software\Classes\${PROGID}"
  DeleteRegKey HKCU "Software\Classes\Applications\${APP_EXE}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "Software\Orvalen\${APP_NAME}"
  DeleteRegKey /ifempty HKCU "Software\Orvalen"
  ; Only what the installer put there (the results the program wrote live beside the audio), so an
  ; install folder shared with other files keeps them.
  !include "${STAGE}/../uninstall_files.nsh"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
SectionEnd
