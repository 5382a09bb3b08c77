#!/usr/bin/env bash
# Lays out the Windows program folder from a cross build and packs it: the portable zip and the
# NSIS installer. Called by ./windows.sh.
#   scripts/win_package.sh BUILD_DIR SDK_DIR OUT_DIR VERSION
# The folder holds what windeployqt would put there (the programs, the Qt DLLs they load, the
# platform, style and image-format plugins), FFmpeg's and libdeflate's DLLs, ffmpeg.exe and
# ffprobe.exe beside the programs, the MinGW runtime, the fonts, the logo and its icon set, and the
# licences.
set -euo pipefail
BUILD=$(realpath "$1")
SDK=$(realpath "$2")
mkdir -p "$3"
OUT=$(realpath "$3")
VERSION=$4
ROOT=$(cd "$(dirname "$0")/.." && pwd)
# Same files, same archive: the dates are the last commit's.
EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$ROOT" log -1 --format=%ct 2>/dev/null || echo 315532800)}
NAME=orv-$VERSION-win64
STAGE=$OUT/$NAME
OBJDUMP=x86_64-w64-mingw32-objdump

rm -rf "$STAGE" "$OUT/$NAME.zip" "$OUT/$NAME-setup.exe" "$OUT/uninstall_files.nsh"
mkdir -p "$STAGE"/{platforms,styles,imageformats,LICENSES}

cp "$BUILD/bin/orv.exe" "$BUILD/bin/orv-cli.exe" "$SDK/bin/ffmpeg.exe" "$SDK/bin/ffprobe.exe" "$STAGE/"
# orv-cli draws its figures off screen; the window uses the Windows platform.
cp "$SDK/plugins/platforms/qwindows.dll" "$SDK/plugins/platforms/qoffscreen.dll" "$STAGE/platforms/"
cp "$SDK/plugins/styles/"*.dll "$STAGE/styles/"
cp "$SDK/plugins/imageformats/"*.dll "$STAGE/imageformats/"
for f in "$ROOT"/resources/* "$BUILD"/bin/DejaVuSans*.ttf; do cp "$f" "$STAGE/"; done
# The window's icon set, made by the build from the logo.
if [ -d "$BUILD/bin/icons" ]; then cp -r "$BUILD/bin/icons" "$STAGE/icons"; fi

# Every DLL the programs and plugins load, followed through the DLLs themselves, taken from the SDK;
# system DLLs (not in the SDK) stay out.
declare -A seen=()
queue=("$STAGE"/*.exe "$STAGE"/*/*.dll)
while [ ${#queue[@]} -gt 0 ]; do
  file=${queue[0]}
  queue=("${queue[@]:1}")
  while read -r dll; do
    key=${dll,,}
    [ -n "${seen[$key]:-}" ] && continue
    seen[$key]=1
    src=$(find "$SDK/bin" -maxdepth 1 -iname "$dll" -print -quit)
    [ -n "$src" ] || continue
    cp "$src" "$STAGE/"
    queue+=("$STAGE/$(basename "$src")")
  done < <("$OBJDUMP" -p "$file" | sed -n 's/^\s*DLL Name: //p')
done

# Licences, from the Debian packages the parts were built from.
L=$STAGE/LICENSES
cp /usr/share/common-licenses/LGPL-3 "$L/Qt-LGPL-3.0.txt"
cp /usr/share/common-licenses/GPL-3 "$L/GPL-3.0.txt"
cp /usr/share/doc/qt6-base-dev/copyright "$L/Qt-copyright.txt"
cp /usr/share/common-licenses/LGPL-2.1 "$L/FFmpeg-LGPL-2.1.txt"
cp /usr/share/doc/ffmpeg/copyright "$L/FFmpeg-copyright.txt"
cp /usr/share/doc/libdeflate-dev/copyright "$L/libdeflate-MIT.txt"
cp /usr/share/doc/nlohmann-json3-dev/copyright "$L/nlohmann-json-MIT.txt"
cp /usr/share/doc/fonts-dejavu-core/copyright "$L/DejaVu-fonts.txt"
cp /usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright "$L/GCC-runtime.txt"
cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$L/MinGW-w64.txt"
cat > "$L/README.txt" <<EOF
Orv Audio Visualizer $VERSION for 64-bit Windows ships these parts:
  Qt 6.4.2 (Core, Gui, Widgets)  LGPL 3.0: Qt-LGPL-3.0.txt, GPL-3.0.txt, Qt-copyright.txt
  FFmpeg 5.1 (libraries, ffmpeg.exe, ffprobe.exe, LGPL build)  LGPL 2.1: FFmpeg-LGPL-2.1.txt,
    FFmpeg-copyright.txt
  libdeflate 1.14  MIT: libdeflate-MIT.txt
  nlohmann-json 3.11 (compiled into the programs)  MIT: nlohmann-json-MIT.txt
  DejaVu fonts  free licence: DejaVu-fonts.txt
  GCC runtime (libstdc++, libgcc)  GPL 3 with the GCC Runtime Library Exception: GCC-runtime.txt
  MinGW-w64 runtime (winpthreads)  MIT and others: MinGW-w64.txt
All were built from Debian 12's source packages of these versions. The Qt and FFmpeg DLLs can be
replaced with compatible builds of your own.
EOF

# Windows line ends for the text a Windows user opens.
for t in "$L"/*.txt; do sed -i 's/\r*$/\r/' "$t"; done

(cd "$OUT" && find "$NAME" -exec touch -d "@$EPOCH" {} + \
  && find "$NAME" | LC_ALL=C sort | zip -q -X -9 "$NAME.zip" -@)

# The uninstaller removes exactly the installed files, then the folders deepest first.
{
  (cd "$STAGE" && find . -type f | sort) | sed 's|^\./||; s|/|\\|g; s|.*|  Delete "$INSTDIR\\&"|'
  (cd "$STAGE" && find . -mindepth 1 -type d | sort -r) | sed 's|^\./||; s|/|\\|g; s|.*|  RMDir "$INSTDIR\\&"|'
} > "$OUT/uninstall_files.nsh"

makensis -V2 -DVERSION="$VERSION" -DSTAGE="$STAGE" -DOUTFILE="$OUT/$NAME-setup.exe" \
  "$ROOT/packaging/windows/orv.nsi" >&2
echo "$OUT/$NAME.zip"
echo "$OUT/$NAME-setup.exe"
