; The Windows installer: the program folder laid out by scripts/win_package.sh, a Start-menu entry,
; an uninstaller, and "Open with" entries for the audio types the program reads. Per user, so no
; administrator rights are needed.
;   makensis -DVERSION=1.0 -DVERSION4=1.0.0.0 -DSTAGE=<program folder> -DART=<pictures folder>
;            -DOUTFILE=<installer.exe> orv.nsi
; VERSION4 is VERSION as four numbers. ART holds welcome.bmp and header.bmp, made by the build from
; the logo; the icon is the programs' own, STAGE/icons/orv.ico.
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
!ifndef ART
  !error "ART must be defined"
!endif
!ifndef VERSION4
  !error "VERSION4 must be defined"
!endif

!define APP_NAME "Orv Audio Visualizer"
!define APP_EXE "orv.exe"
!define PROGID "OrvAudioVisualizer.Audio"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\OrvAudioVisualizer"

Name "${APP_NAME} ${VERSION}"
BrandingText "${APP_NAME} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${APP_NAME}"
InstallDirRegKey HKCU "Software\Orvalen\${APP_NAME}" "InstallDir"
RequestExecutionLevel user
ShowInstDetails nevershow
ShowUninstDetails nevershow

; The installer file's own details, shown by Explorer.
VIProductVersion "${VERSION4}"
VIAddVersionKey /LANG=1033 "ProductName" "${APP_NAME}"
VIAddVersionKey /LANG=1033 "CompanyName" "Orvalen"
VIAddVersionKey /LANG=1033 "FileDescription" "${APP_NAME} ${VERSION} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (C) Orvalen"

!include "MUI2.nsh"
!include "FileFunc.nsh"
!define MUI_ICON "${STAGE}\icons\orv.ico"
!define MUI_UNICON "${STAGE}\icons\orv.ico"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${ART}\welcome.bmp"
!define MUI_UNWELCOMEFINISHPAGE_BITMAP "${ART}\welcome.bmp"
!define MUI_HEADERIMAGE
!define MUI_HEADERIMAGE_RIGHT
!define MUI_HEADERIMAGE_BITMAP "${ART}\header.bmp"
!define MUI_HEADERIMAGE_UNBITMAP "${ART}\header.bmp"
!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TEXT "This installs ${APP_NAME} ${VERSION} for you alone (no administrator \
  rights are needed).$\r$\n$\r$\nIt turns an audio file into four pictures (the waveform, two \
  spectrograms and the RMS energy over time) and a text report, saved beside the audio file.\
  $\r$\n$\r$\nClick Next to continue."
!define MUI_LICENSEPAGE_TEXT_TOP "The program's licence (MIT). The parts made by others come under their \
  own licences: see THIRD-PARTY.txt in the program's folder."
!define MUI_FINISHPAGE_RUN "$INSTDIR\${APP_EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${APP_NAME}"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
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
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${APP_EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "URLInfoAbout" "https://orvalen.example.org"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "HelpLink" "https://orvalen.example.org/support"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; The size "Apps & features" shows, in KiB.
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"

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
