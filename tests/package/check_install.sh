#!/usr/bin/env bash
# Checks an installed tree as a user gets it: the layout, the desktop entry, the man page, and a run
# of the installed orv-cli on a one-second tone. Three ways to get the tree:
#   check_install.sh tree BUILD_DIR    cmake --install BUILD_DIR into a temporary prefix
#   check_install.sh deb FILE.deb      dpkg -x FILE.deb into a temporary root (the package's /usr)
#   check_install.sh cpack BUILD_DIR   cpack BUILD_DIR into a temporary folder, then as deb
# The build describes its layout in BUILD_DIR/install_layout.sh (ORV_ICON_SIZES, space-separated,
# and ORV_INSTALLED_RESOURCES, the resource directory relative to bin/); set both in the
# environment, or source that file, before the deb mode. ORV_CMAKE and ORV_CPACK name the build's
# own tools (default: from PATH).
set -euo pipefail
CMAKE=${ORV_CMAKE:-cmake}
CPACK=${ORV_CPACK:-cpack}
if [ "${1:-}" != deb ] && [ -f "${2:-}/install_layout.sh" ]; then
  # shellcheck source=/dev/null
  . "$2/install_layout.sh"
fi
ICON_SIZES=${ORV_ICON_SIZES:?the icon sizes are not known: source BUILD_DIR/install_layout.sh}
RESOURCES_REL=${ORV_INSTALLED_RESOURCES:?the resource folder is not known: source BUILD_DIR/install_layout.sh}

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# Width and height of a PNG, from its IHDR chunk.
png_size() {
  local b
  read -ra b < <(od -An -tu1 -j16 -N8 "$1")
  echo "$(((b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3]))x$(((b[4] << 24) | (b[5] << 16) | (b[6] << 8) | b[7]))"
}

check_deb_fields() {
  local deb=$1 depends
  [ "$(dpkg-deb -f "$deb" Package)" = orv ] || fail "package name is not orv"
  depends=$(dpkg-deb -f "$deb" Depends)
  for p in libqt6core6 libqt6gui6 libqt6widgets6 qt6-qpa-plugins libavformat libavcodec libavutil \
    libswresample libdeflate0 ffmpeg fonts-dejavu-core; do
    case "$depends" in
      *"$p"*) ;;
      *) fail "Depends lacks $p: $depends" ;;
    esac
  done
}

# check_tree ROOT [INSTALLED_AS]: the tree at ROOT, which will sit at INSTALLED_AS once installed
# (default: where it is).
check_tree() {
  local root=$1 installed=${2:-$1} res
  res="$root/bin/$RESOURCES_REL"
  for exe in orv orv-cli; do
    [ -x "$root/bin/$exe" ] || fail "bin/$exe missing or not executable"
  done
  # -f follows links, so a link to a font that is not there fails too. A link must be relative,
  # and is followed from where it will be installed.
  for f in orvalen.png DejaVuSans.ttf DejaVuSans-Bold.ttf; do
    local file="$res/$f" target
    if [ -L "$file" ]; then
      target=$(readlink "$file")
      case "$target" in
        /*) fail "$f links to an absolute path: $target" ;;
        *) [ -f "$(realpath -m "$installed/bin/$RESOURCES_REL/$target")" ] \
          || fail "$f links to $target, which is not a file once installed" ;;
      esac
    else
      [ -f "$file" ] || fail "$f is not in the resource directory ($RESOURCES_REL from bin/)"
    fi
  done
  for doc in copyright changelog.gz; do
    [ -f "$root/share/doc/orv/$doc" ] || fail "no share/doc/orv/$doc"
  done
  for s in $ICON_SIZES; do
    local icon="$root/share/icons/hicolor/${s}x${s}/apps/orv.png"
    if [ -f "$icon" ]; then
      [ "$(png_size "$icon")" = "${s}x${s}" ] || fail "$icon is $(png_size "$icon"), not ${s}x${s}"
    else
      fail "no ${s}x${s} icon in the hicolor theme"
    fi
    [ -f "$res/icons/orv_$s.png" ] || fail "the window's icon orv_$s.png is not in the resource directory"
  done

  local desktop="$root/share/applications/orv.desktop"
  if [ -f "$desktop" ]; then
    if command -v desktop-file-validate >/dev/null; then
      desktop-file-validate "$desktop" || fail "desktop-file-validate rejects orv.desktop"
    else
      echo "note: desktop-file-validate not installed, desktop entry not validated" >&2
    fi
  else
    fail "no share/applications/orv.desktop"
  fi

  for page in orv orv-cli; do
    local man="$root/share/man/man1/$page.1.gz"
    [ -f "$man" ] || { fail "no man page share/man/man1/$page.1.gz"; continue; }
    if command -v groff >/dev/null; then
      local warnings
      warnings=$(gzip -dc "$man" | groff -man -ww -z -Tutf8 2>&1)
      [ -z "$warnings" ] || fail "groff warns about $page.1: $warnings"
    fi
  done
  local man="$root/share/man/man1/orv-cli.1.gz"
  if [ -f "$man" ]; then
    gzip -dc "$man" >"$tmp/orv-cli.1"
    # Every option the program's help names is in the man page (roff writes '-' as '\-').
    local page
    page=$(sed 's/\\-/-/g' "$tmp/orv-cli.1")
    for opt in $("$root/bin/orv-cli" --help | grep -oE '^ +-[-a-z]+(, --[a-z]+)?' | tr -d ','); do
      grep -qF -- "$opt" <<<"$page" || fail "the man page does not document $opt"
    done
  else
    fail "no man page share/man/man1/orv-cli.1.gz"
  fi

  # The installed program, run from an unrelated folder so nothing is found by accident in it.
  mkdir -p "$tmp/music" "$tmp/elsewhere"
  ffmpeg -nostdin -v error -f lavfi -i sine=frequency=440:duration=1 -ac 1 "$tmp/music/tone.wav"
  if ! (cd "$tmp/elsewhere" && "$root/bin/orv-cli" --json "$tmp/music/tone.wav" >"$tmp/out.json" 2>"$tmp/err.txt"); then
    fail "orv-cli failed: $(cat "$tmp/err.txt")"
  fi
  grep -q '"ok":true' "$tmp/out.json" || fail "orv-cli did not report success: $(cat "$tmp/out.json")"
  local expect=(waveform:3600x1200 spectrogram_linear:3600x1800 spectrogram_log:3600x1800 dynamics:3600x1200)
  for e in "${expect[@]}"; do
    local png="$tmp/music/tone_${e%%:*}.png"
    if [ -f "$png" ]; then
      [ "$(png_size "$png")" = "${e#*:}" ] || fail "$png is $(png_size "$png"), not ${e#*:}"
    else
      fail "no $png"
    fi
  done
  local report="$tmp/music/tone.txt"
  if [ -f "$report" ]; then
    # The probe, the loudness pass and the analysis all reached the report.
    for line in "Codec: PCM" "LUFS" "Key: A"; do
      grep -qF "$line" "$report" || fail "the report lacks '$line'"
    done
  else
    fail "no report $report"
  fi
  [ -z "$(ls -A "$tmp/elsewhere")" ] || fail "orv-cli wrote into the working folder"
}

mode=${1:-}
case "$mode" in
  tree)
    "$CMAKE" --install "$2" --prefix "$tmp/prefix" >/dev/null
    check_tree "$tmp/prefix"
    ;;
  deb | cpack)
    deb=${2:-}
    if [ "$mode" = cpack ]; then
      # gzip rather than the release's xz: same contents, several times faster on the large
      # programs of a sanitizer build.
      (cd "$2" && "$CPACK" -G DEB -B "$tmp/pkg" -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip \
        >"$tmp/cpack.log" 2>&1) || {
        cat "$tmp/cpack.log" >&2
        exit 1
      }
      deb=$(ls "$tmp"/pkg/orv_*.deb)
    fi
    check_deb_fields "$deb"
    dpkg -x "$deb" "$tmp/root"
    check_tree "$tmp/root/usr" /usr
    ;;
  *)
    echo "usage: check_install.sh tree BUILD_DIR | deb FILE.deb | cpack BUILD_DIR" >&2
    exit 2
    ;;
esac

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "installed tree checked: layout, icons, desktop entry, man page, orv-cli run"
