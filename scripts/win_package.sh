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
cp "$ROOT/packaging/windows/LICENSE.txt" "$STAGE/LICENSE.txt"

# The exact versions: Debian's source versions of what the SDK was built from, checked against the
# versions the SDK's own headers give, and the versions of the host packages the rest is taken from.
QT_DEBIAN=6.4.2+dfsg-10
FFMPEG_DEBIAN=7:5.1.9-0+deb12u1
DEFLATE_DEBIAN=1.14-1
header_version() { sed -n "s/^#define $2[[:space:]]*\"\(.*\)\".*/\1/p" "$SDK/include/$1" | head -n1; }
QT_VERSION=$(header_version QtCore/qtcore-config.h QT_VERSION_STR)
[ -n "$QT_VERSION" ] || QT_VERSION=$(header_version QtCore/qconfig.h QT_VERSION_STR)
FFMPEG_VERSION=$(header_version libavutil/ffversion.h FFMPEG_VERSION)
DEFLATE_VERSION=$(header_version libdeflate.h LIBDEFLATE_VERSION_STRING)
for pair in "$QT_VERSION=$QT_DEBIAN" "$FFMPEG_VERSION=${FFMPEG_DEBIAN#*:}" "$DEFLATE_VERSION=$DEFLATE_DEBIAN"; do
  upstream=${pair%%=*} debian=${pair#*=}
  case "$debian" in
    "$upstream"[-+]*) ;;
    *) echo "The SDK holds version '$upstream', but THIRD-PARTY.txt would name $debian" >&2; exit 1 ;;
  esac
done
deb_version() { dpkg-query -W -f='${Version}' "$1"; }
DEJAVU_DEBIAN=$(deb_version fonts-dejavu-core)
GCC_DEBIAN=$(deb_version gcc-mingw-w64-x86-64-posix-runtime)
MINGW_DEBIAN=$(deb_version mingw-w64-x86-64-dev)
JSON_DEBIAN=$(deb_version nlohmann-json3-dev)
GCC_VERSION=${GCC_DEBIAN%%-*}
url() { printf '%s' "$1" | sed 's/:/%3A/g; s/+/%2B/g'; }
sed -e "s|@VERSION@|$VERSION|g" \
    -e "s|@QT_VERSION@|$QT_VERSION|g; s|@QT_DEBIAN@|$QT_DEBIAN|g; s|@QT_DEBIAN_URL@|$(url "$QT_DEBIAN")|g" \
    -e "s|@FFMPEG_VERSION@|$FFMPEG_VERSION|g; s|@FFMPEG_DEBIAN@|$FFMPEG_DEBIAN|g" \
    -e "s|@FFMPEG_DEBIAN_URL@|$(url "$FFMPEG_DEBIAN")|g" \
    -e "s|@DEFLATE_VERSION@|$DEFLATE_VERSION|g; s|@DEFLATE_DEBIAN@|$DEFLATE_DEBIAN|g" \
    -e "s|@DEFLATE_DEBIAN_URL@|$(url "$DEFLATE_DEBIAN")|g" \
    -e "s|@DEJAVU_VERSION@|${DEJAVU_DEBIAN%%-*}|g; s|@DEJAVU_DEBIAN@|$DEJAVU_DEBIAN|g" \
    -e "s|@GCC_VERSION@|$GCC_VERSION|g; s|@GCC_DEBIAN@|$GCC_DEBIAN|g" \
    -e "s|@MINGW_VERSION@|${MINGW_DEBIAN%%-*}|g; s|@MINGW_DEBIAN@|$MINGW_DEBIAN|g" \
    -e "s|@JSON_VERSION@|${JSON_DEBIAN%%-*}|g; s|@JSON_DEBIAN@|$JSON_DEBIAN|g" \
    "$ROOT/packaging/windows/THIRD-PARTY.txt.in" > "$STAGE/THIRD-PARTY.txt"
if grep -q '@[A-Z_]*@' "$STAGE/THIRD-PARTY.txt"; then
  echo "THIRD-PARTY.txt has an unfilled field" >&2
  exit 1
fi
cat > "$L/README.txt" <<EOF
The licences of the parts of Orv Audio Visualizer $VERSION made by others. THIRD-PARTY.txt in the
program's folder lists each part with its exact version, its licence and where its source is;
LICENSE.txt there has the program's own licence (MIT).
EOF

# Windows line ends for the text a Windows user opens.
for t in "$L"/*.txt "$STAGE/LICENSE.txt" "$STAGE/THIRD-PARTY.txt"; do sed -i 's/\r*$/\r/' "$t"; done

(cd "$OUT" && find "$NAME" -exec touch -d "@$EPOCH" {} + \
  && find "$NAME" | LC_ALL=C sort | zip -q -X -9 "$NAME.zip" -@)

# The uninstaller removes exactly the installed files, then the folders deepest first.
{
  (cd "$STAGE" && find . -type f | sort) | sed 's|^\./||; s|/|\\|g; s|.*|  Delete "$INSTDIR\\&"|'
  (cd "$STAGE" && find . -mindepth 1 -type d | sort -r) | sed 's|^\./||; s|/|\\|g; s|.*|  RMDir "$INSTDIR\\&"|'
} > "$OUT/uninstall_files.nsh"

VERSION4=$(echo "$VERSION.0.0.0" | cut -d. -f1-4)  # four numbers, as Windows keeps them
makensis -V2 -DVERSION="$VERSION" -DVERSION4="$VERSION4" -DSTAGE="$STAGE" -DART="$BUILD/installer" \
  -DOUTFILE="$OUT/$NAME-setup.exe" \
  "$ROOT/packaging/windows/orv.nsi" >&2
echo "$OUT/$NAME.zip"
echo "$OUT/$NAME-setup.exe"
