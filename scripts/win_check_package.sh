#!/usr/bin/env bash
# Checks the Windows packages under Wine as a user whose name no ANSI code page holds would meet
# them: the zip unpacked into such a folder, and the installer run into one, each program then run
# on a generated tone; its report must have the FFmpeg tools' lines (codec, loudness). Called by
# ./windows.sh after packing.
#   scripts/win_check_package.sh ZIP SETUP_EXE
set -euo pipefail
ZIP=$(realpath "$1")
SETUP=$(realpath "$2")
WINE=$(command -v wine64 || command -v wine)
export WINEDEBUG=${WINEDEBUG:--all}
# Wine reads the paths it is given in the locale's encoding: UTF-8 keeps the names whole, while the
# programs' ANSI code page stays 1252, which holds neither name below.
export LC_ALL=C.UTF-8
# Nothing of the build's or the SDK's on the search paths: the packages must hold all they need.
unset WINEPATH QT_QPA_PLATFORM WINEQT_QPA_PLATFORM

work=$(mktemp -d "${TMPDIR:-/tmp}/orv-package-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
user="Łukasz Дмитрий"
fail() { echo "package check: $*" >&2; exit 1; }

tone() {  # a WAV file of a 440 Hz tone, made without FFmpeg
  python3 - "$1" <<'PY'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(22050)
    w.writeframes(b"".join(struct.pack("<h", int(12000 * math.sin(2 * math.pi * 440 * i / 22050)))
                           for i in range(22050 * 2)))
PY
}

# Runs the orv-cli.exe at $1 (a Unix path) on a tone in a folder of that user's name.
run_and_check() {
  local cli=$1 music="$work/$user/Music/$2"
  mkdir -p "$music"
  tone "$music/tone.wav"
  "$WINE" "$cli" "Z:$music/tone.wav" >"$work/out.txt" 2>&1 </dev/null \
    || { cat "$work/out.txt" >&2; fail "$cli failed"; }
  local report="$music/tone.txt"
  [ -f "$report" ] || fail "no report from $cli"
  for line in "Codec: PCM signed 16-bit little-endian" "Sample Rate: 22.1 kHz" \
              "Loudness (Integrated): "; do
    grep -qF "$line" "$report" || { cat "$report" >&2; fail "the report of $cli lacks '$line'"; }
  done
  for part in waveform spectrogram_linear spectrogram_log dynamics; do
    [ -s "$music/tone_$part.png" ] || fail "$cli wrote no $part picture"
  done
}

# The zip, unpacked into the user's own folder.
mkdir -p "$work/$user/Downloads"
(cd "$work/$user/Downloads" && unzip -q "$ZIP")
unpacked=$(find "$work/$user/Downloads" -name orv-cli.exe -print -quit)
[ -n "$unpacked" ] || fail "the zip holds no orv-cli.exe"
run_and_check "$unpacked" zip

# The installer, silent, into the user's own programs folder (as under %LOCALAPPDATA%\Programs).
target="$work/$user/AppData/Local/Programs/Orv Audio Visualizer"
# NSIS reads /D= only unquoted, and Wine quotes an argument with spaces: the folder is given the
# way an earlier install leaves it, as the remembered install folder.
"$WINE" reg add 'HKCU\Software\Orvalen\Orv Audio Visualizer' /v InstallDir /t REG_SZ \
  /d "Z:${target//\//\\}" /f >/dev/null 2>&1 </dev/null || fail "cannot set the install folder"
"$WINE" "$SETUP" /S >/dev/null 2>&1 </dev/null || fail "the installer failed"
[ -f "$target/orv-cli.exe" ] || fail "the installer put no orv-cli.exe in $target"
run_and_check "$target/orv-cli.exe" installed
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\OrvAudioVisualizer'
entry=$("$WINE" reg query "$key" 2>/dev/null | tr -d '\r')
for value in DisplayName DisplayVersion Publisher DisplayIcon EstimatedSize UninstallString; do
  grep -q "$value" <<<"$entry" || fail "the Apps & features entry has no $value"
done
# The uninstaller runs on from a copy of itself, so its end is waited for by what it removes.
"$WINE" "$target/Uninstall.exe" /S >/dev/null 2>&1 </dev/null || true
for _ in $(seq 30); do [ -e "$target" ] || break; sleep 1; done
[ ! -e "$target" ] || fail "the uninstaller left $(ls "$target" | head -3 | tr '\n' ' ')"
"$WINE" reg query "$key" >/dev/null 2>&1 </dev/null && fail "the uninstaller left the Apps & features entry"
echo "package check: the zip and the installer work from a folder named '$user'" >&2
