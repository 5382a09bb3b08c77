#!/usr/bin/env bash
# Compiles the program's libraries with clang and LLVM's C++ library (libc++), the pair macOS builds
# with, so that no part of the standard library only GCC's has (std::from_chars for double, say)
# slips in unseen. Objects only: nothing is linked or run, as Debian's Qt and FFmpeg are built
# against GCC's library. Debian 12's libc++ (LLVM 14) has no <stop_token> yet, which the threads of
# the job, the plots, the stop signals' watcher and the tool use, so the code that does without it
# is compiled: the common parts, the environment, decoding, the signal processing and the report's
# rules. Unoptimized and
# without debug information, to stay quick; with ccache a second run compiles only what changed.
#   scripts/libcxx_check.sh [BUILD_DIR]   (default build/libcxx)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/libcxx}
LAUNCHER=()
if command -v ccache >/dev/null 2>&1; then
  LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O0" \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="-stdlib=libc++" \
  -DORV_BUILD_TESTS=OFF -DORV_BUILD_BENCH=OFF "${LAUNCHER[@]}" >/dev/null
mapfile -t objects < <(ninja -C "$BUILD" -t targets all |
  sed -n 's#^\(src/\(common\|env\|audio\|dsp\|report\)/[^:]*\.cpp\.o\):.*#\1#p' |
  grep -v -e '/threads\.cpp\.o$' -e '/stop_signals\.cpp\.o$')
[ ${#objects[@]} -gt 10 ] || { echo "libcxx_check: no objects found in $BUILD" >&2; exit 1; }
# The header the report's rules include is made first; then each object by its own command, since
# building the objects through ninja would also build the libraries they are ordered after, and
# with them the code that needs <stop_token>.
for object in src/report/generated/report/confusables_table.h "${objects[@]}"; do
  (cd "$BUILD" && eval "$(ninja -t commands "$object" | tail -n 1)")
done
echo "libcxx_check: ${#objects[@]} objects compiled with libc++" >&2
