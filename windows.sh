#!/usr/bin/env bash
# Builds the Windows programs on Linux with the MinGW-w64 SDK in ../shared/winsdk, runs the tests
# under Wine, and packs the portable zip and the installer into build/win/dist.
#   ./windows.sh [--no-tests] [--no-package]
# ORV_WINSDK_TAR names another SDK tarball; WINEPREFIX another Wine prefix.
set -euo pipefail
cd "$(dirname "$0")"
ROOT=$PWD

RUN_TESTS=1
PACKAGE=1
for arg in "$@"; do
  case "$arg" in
    --no-tests) RUN_TESTS=0 ;;
    --no-package) PACKAGE=0 ;;
    *) echo "usage: ./windows.sh [--no-tests] [--no-package]" >&2; exit 2 ;;
  esac
done

STAGES=()
stage_start=0
begin() { stage_start=$(date +%s.%N); echo "== $1" >&2; }
end() {
  local secs
  secs=$(echo "$(date +%s.%N) - $stage_start" | bc)
  STAGES+=("$(printf '%-10s %7.1f s' "$1" "$secs")")
}
report_times() {
  [ ${#STAGES[@]} -gt 0 ] || return 0
  echo "Windows stage times:" >&2
  printf '  %s\n' "${STAGES[@]}" >&2
}
trap report_times EXIT

begin deps
scripts/deps.sh --windows
end deps

# The SDK is unpacked once per tarball content into the user's cache; a finished unpack is marked
# by a stamp written last, so an interrupted one is redone.
begin sdk
SDK_TAR=${ORV_WINSDK_TAR:-$ROOT/../shared/winsdk/orv-winsdk.tar.xz}
if [ ! -f "$SDK_TAR" ]; then
  echo "The Windows SDK tarball is missing: $SDK_TAR" >&2
  exit 1
fi
SDK_HASH=$(sha256sum "$SDK_TAR" | cut -c1-16)
SDK_HOME=${XDG_CACHE_HOME:-$HOME/.cache}/orv-winsdk-$SDK_HASH
SDK=$SDK_HOME/orv-winsdk
if [ ! -f "$SDK_HOME/.unpacked" ]; then
  rm -rf "$SDK_HOME"
  mkdir -p "$SDK_HOME"
  tar -xJf "$SDK_TAR" -C "$SDK_HOME"
  touch "$SDK_HOME/.unpacked"
fi
end sdk

export WINEPREFIX=${WINEPREFIX:-${XDG_CACHE_HOME:-$HOME/.cache}/orv-wine}
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko prompts when the prefix is made.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}

BUILD=build/win
begin configure
if [ ! -f "$BUILD/build.ninja" ]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$SDK/mingw-toolchain.cmake" -DCMAKE_PREFIX_PATH="$SDK" \
    -DQT_HOST_PATH=/usr -DORV_BUILD_BENCH=OFF -DORV_GTEST_SOURCE_DIR=/usr/src/googletest
fi
end configure

begin build
cmake --build "$BUILD" -j2
end build
