#!/usr/bin/env bash
# Installs the system packages the build, the tests and the program need, only when one is missing.
# Sourced-free: run as `scripts/deps.sh`. Safe to run again; a second run with everything present
# only checks and returns in well under a second. `scripts/deps.sh --windows` adds what the Windows
# build needs (./windows.sh): the MinGW-w64 cross compilers, Wine, NSIS and GoogleTest's sources.
# `scripts/deps.sh --bench-tempo` adds what the tempo benchmark (bench/tempo/run.sh) needs: a MIDI
# synthesiser, two General MIDI soundfonts, aubio's and bpm-tools' command-line tools and Debian's game
# music. `scripts/deps.sh --bench-slurm` adds Slurm and MUNGE for the one-node cluster of
# bench/slurm/run.sh.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
  libavformat-dev libavcodec-dev libavutil-dev libswresample-dev ffmpeg
  libdeflate-dev nlohmann-json3-dev python3-icu
  fonts-dejavu-core
  xdotool python3-xlib openbox parallel
  libgtest-dev clang-format
  xvfb xauth exfat-fuse exfatprogs
  dpkg-dev desktop-file-utils lintian
  clang libc++-dev libc++abi-dev
)

if [ "${1:-}" = "--windows" ]; then
  # The host Qt tools (moc, rcc, uic) above stay in: the cross build runs them.
  PACKAGES+=(
    g++-mingw-w64-x86-64-posix wine wine64 nsis zip unzip xz-utils googletest bc
  )
elif [ "${1:-}" = "--bench-tempo" ]; then
  PACKAGES+=(
    fluidsynth timgm6mb-soundfont musescore-general-soundfont-small aubio-tools bpm-tools
    asc-music hyperrogue-music drascula-music singularity-music fb-music-high nexuiz-music
    warzone2100-music pingus-data lincity-ng-data extremetuxracer-data
  )
elif [ "${1:-}" = "--bench-slurm" ]; then
  PACKAGES+=(slurm-wlm munge time)
elif [ $# -gt 0 ]; then
  echo "usage: scripts/deps.sh [--windows | --bench-tempo | --bench-slurm]" >&2
  exit 2
fi

missing=()
for p in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null || true)
  case "$status" in
    ii*) ;;
    *) missing+=("$p") ;;
  esac
done

[ ${#missing[@]} -eq 0 ] && exit 0

if ! command -v apt-get >/dev/null 2>&1; then
  echo "This system has no apt-get. Install these (or your system's equivalents) and run again:" >&2
  printf '  %s\n' "${missing[@]}" >&2
  exit 1
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO="sudo"; else
    echo "Installing needs root. Run as root, or install: ${missing[*]}" >&2
    exit 1
  fi
fi

echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
