#!/usr/bin/env bash
# Builds the Windows programs on Linux with the MinGW-w64 SDK in ../shared/winsdk, runs the tests
# under Wine, packs the portable zip and the installer into build/win/dist, and (with the tests)
# checks both packages under Wine.
#   ./windows.sh [--no-tests] [--no-package]
# ORV_WINSDK_TAR names another SDK tarball; WINEPREFIX another Wine prefix (default: build/win/wine,
# made on first use).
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
all_start=$(date +%s.%N)
begin() { stage_start=$(date +%s.%N); echo "== windows: $1" >&2; }
end() { STAGES+=("$(printf '%-10s %7.1f s' "$1" "$(echo "$(date +%s.%N) - $stage_start" | bc)")"); }
report_times() {
  local status=$?
  [ ${#STAGES[@]} -gt 0 ] || return 0
  STAGES+=("$(printf '%-10s %7.1f s' total "$(echo "$(date +%s.%N) - $all_start" | bc)")")
  echo "Windows stage times:" >&2
  printf '  %s\n' "${STAGES[@]}" >&2
  return $status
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
CACHE=${XDG_CACHE_HOME:-$HOME/.cache}
SDK_HOME=$CACHE/orv-winsdk-$(sha256sum "$SDK_TAR" | cut -c1-16)
SDK=$SDK_HOME/orv-winsdk
if [ ! -f "$SDK_HOME/.unpacked" ]; then
  rm -rf "$SDK_HOME"
  mkdir -p "$SDK_HOME"
  tar -xJf "$SDK_TAR" -C "$SDK_HOME"
  touch "$SDK_HOME/.unpacked"
fi
end sdk

BUILD=build/win
begin configure
# With ccache installed, a second run compiles only what changed (paths taken relative to the
# checkout, so another checkout's cache serves too).
LAUNCHER=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$ROOT}
  LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
# -Werror as in the Linux test build: the Windows side stays warning-free too.
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$SDK/mingw-toolchain.cmake" -DCMAKE_PREFIX_PATH="$SDK" \
  -DQT_HOST_PATH=/usr -DORV_BUILD_BENCH=OFF -DORV_WERROR=ON \
  "-DCMAKE_CROSSCOMPILING_EMULATOR=$ROOT/scripts/wine_test.sh;$SDK/wine-run.sh" \
  -DORV_GTEST_SOURCE_DIR=/usr/src/googletest "${LAUNCHER[@]}" >/dev/null
end configure

begin build
if [ "$RUN_TESTS" = 1 ]; then
  cmake --build "$BUILD" -j2
else
  # Without the tests: the two programs, and what the packages take besides (the installer's
  # pictures; the resources come with the programs).
  TARGETS=(orv orv-cli)
  [ "$PACKAGE" = 1 ] && TARGETS+=(orv_installer_art)
  cmake --build "$BUILD" -j2 --target "${TARGETS[@]}"
fi
end build

if [ "$RUN_TESTS" = 1 ]; then
  begin tests
  # A prefix of this build's own: the stage ends the Wine server of its prefix, which must not be
  # another checkout's.
  export WINEPREFIX=${WINEPREFIX:-$ROOT/$BUILD/wine}
  export WINEDEBUG=${WINEDEBUG:--all}
  # No Mono or Gecko prompts when the prefix is made.
  export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
  # The prefix is made (or updated) here rather than by several tests at once, and a Windows
  # command interpreter waiting on a pipe keeps Wine's server and services running through the
  # stage. Started by a test instead, they would hold on to that test's output pipes, and ctest
  # would wait for them for ever.
  WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver)
  # A display of the stage's own, so that what only shows in a window (a message box, the system's
  # file dialog) is tested too; the Qt tests themselves stay offscreen.
  xvfb=
  if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null 2>&1; then
    exec 8< <(Xvfb -displayfd 1 -nolisten tcp -screen 0 1280x800x24 2>/dev/null)
    xvfb=$!
    read -r -t 30 display_number <&8 && export DISPLAY=":$display_number" || true
  fi
  "$SDK/wine-run.sh" cmd /c ver >/dev/null 2>&1 || true
  # A crash (a death test's, say) is written to the log; on a display Wine would wait on a dialog.
  "$SDK/wine-run.sh" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 \
    /f >/dev/null 2>&1 || true
  rm -f "$BUILD/wine-keep"
  mkfifo "$BUILD/wine-keep"
  "$SDK/wine-run.sh" cmd <"$BUILD/wine-keep" >/dev/null 2>&1 &
  keep_wine=$!
  exec 9>"$BUILD/wine-keep"  # the interpreter reads until this closes
  export QT_QPA_PLATFORM=offscreen QT_FORCE_STDERR_LOGGING=1
  # Every test program must pass in any order of its tests, as on Linux.
  export GTEST_SHUFFLE=1
  tests_ok=1
  ctest --test-dir "$BUILD" --output-on-failure -j 2 9>&- || tests_ok=0
  exec 9>&-
  wait "$keep_wine" 2>/dev/null || true
  "$WINESERVER" -k 2>/dev/null || true
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
    unset DISPLAY
  fi
  end tests
  [ "$tests_ok" = 1 ] || exit 1
fi

if [ "$PACKAGE" = 1 ]; then
  begin package
  VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
  scripts/win_package.sh "$BUILD" "$SDK" "$BUILD/dist" "$VERSION"
  end package
  if [ "$RUN_TESTS" = 1 ]; then
    # The packages themselves, unpacked and installed under Wine into folders whose names no
    # ANSI code page holds.
    begin check
    export WINEPREFIX=${WINEPREFIX:-$ROOT/$BUILD/wine}
    export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
    check_ok=1
    scripts/win_check_package.sh "$BUILD/dist/orv-$VERSION-win64.zip" \
      "$BUILD/dist/orv-$VERSION-win64-setup.exe" || check_ok=0
    "$WINESERVER" -k 2>/dev/null || true
    end check
    [ "$check_ok" = 1 ] || exit 1
  fi
fi
