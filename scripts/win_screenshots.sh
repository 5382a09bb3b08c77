#!/usr/bin/env bash
# Screenshots of the Windows installer's pages and of the installed program's icon, taken under
# Wine on a virtual X screen, for looking at by hand (not part of CI).
#   scripts/win_screenshots.sh SETUP_EXE OUT_DIR
# Needs Xvfb, xdotool and python3 with Xlib (scripts/deps.sh installs them).
set -euo pipefail
SETUP=$(realpath "$1")
mkdir -p "$2"
OUT=$(realpath "$2")
export WINEPREFIX=${WINEPREFIX:-$(mktemp -d "${TMPDIR:-/tmp}/orv-shots-wine.XXXXXX")}
export WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= LC_ALL=C.UTF-8
unset QT_QPA_PLATFORM WINEQT_QPA_PLATFORM
WINE=$(command -v wine64 || command -v wine)
# Debian's Python, which has the Xlib module, before any other on PATH.
PYTHON=$( [ -x /usr/bin/python3 ] && echo /usr/bin/python3 || command -v python3)

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=$display
cleanup() { wineserver -k 2>/dev/null || true; kill "$xvfb" 2>/dev/null || true; }
trap cleanup EXIT
sleep 2

shot() {  # the whole screen as OUT/$1.png
  "$PYTHON" - "$OUT/$1.png" <<'PY'
import struct, sys, zlib
from Xlib import X, display
d = display.Display()
root = d.screen().root
g = root.get_geometry()
raw = root.get_image(0, 0, g.width, g.height, X.ZPixmap, 0xffffffff).data
rows = b"".join(b"\0" + bytes(v for i in range(0, g.width * 4, 4)
                               for v in (raw[y * g.width * 4 + i + 2], raw[y * g.width * 4 + i + 1],
                                         raw[y * g.width * 4 + i]))
                for y in range(g.height))
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
with open(sys.argv[1], "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", g.width, g.height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))
PY
  echo "$OUT/$1.png"
}
wait_window() {  # until a window whose title has $1 shows
  for _ in $(seq 60); do
    xdotool search --onlyvisible --name "$1" >/dev/null 2>&1 && { sleep 2; return 0; }
    sleep 1
  done
  echo "no window '$1'" >&2
  return 1
}

"$WINE" wineboot -i >/dev/null 2>&1 || true
# Every window inside one Windows-like desktop; the one named "shell" has a taskbar and Start menu.
"$WINE" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d shell /f >/dev/null 2>&1
"$WINE" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v shell /d 1024x768 /f >/dev/null 2>&1
# The desktop is chosen when Wine starts: start it again.
wineserver -k 2>/dev/null || true
sleep 1
"$WINE" "$SETUP" >/dev/null 2>&1 &
wait_window "Setup"
shot installer-1-welcome
xdotool key Return; sleep 2; shot installer-2-licence
xdotool key Return; sleep 2; shot installer-3-folder
xdotool key Return
sleep 15
shot installer-4-finish
# Finish starts the program: its window and taskbar button carry its icon.
xdotool key Return
wait_window "Orv Audio Visualizer" || sleep 10
shot installed-program-window

# The Start menu's entry, with the program's icon: the menu opens from the taskbar's first button;
# from its last entry, three up is Programs.
xdotool mousemove 20 755 click 1; sleep 2
shot installed-icon-start-menu-open
xdotool key Up Up Up Right; sleep 2
shot installed-icon-start-menu
xdotool key Escape; sleep 1; xdotool key Escape; sleep 1
# The program's folder in Wine's file manager.
install_dir=$("$WINE" reg query 'HKCU\Software\Orvalen\Orv Audio Visualizer' /v InstallDir 2>/dev/null |
              tr -d '\r' | sed -n 's/.*REG_SZ[[:space:]]*//p')
"$WINE" explorer.exe "$install_dir" >/dev/null 2>&1 &
sleep 6
shot installed-icon-file-manager
