#!/usr/bin/env bash
# Installs what is missing, checks the formatting, builds everything (the benchmarks and tools
# too) with AddressSanitizer and UndefinedBehaviorSanitizer (warnings are errors), and runs every
# test headless in a shuffled order, each benchmark once on a tiny input among them. Exits
# non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
scripts/check_format.sh
BUILD=build/asan
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORV_SANITIZE=ON -DORV_BUILD_BENCH=ON \
  -DORV_WERROR=ON -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" >/dev/null
cmake --build "$BUILD"
# The libraries compile with LLVM's C++ library too, as on macOS.
scripts/libcxx_check.sh
# The tools that are scripts: at least they must parse.
for script in tools/*.sh bench/*.sh bench/*/run.sh; do bash -n "$script"; done
python3 -c 'import ast, sys; ast.parse(open(sys.argv[1]).read(), sys.argv[1])' tools/fuzz/fuzz.py
export QT_QPA_PLATFORM=offscreen
# Every test program must pass in any order of its tests.
export GTEST_SHUFFLE=1
ctest --test-dir "$BUILD" --output-on-failure -j "$(nproc)"
