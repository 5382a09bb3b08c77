#!/usr/bin/env bash
# Installs what is missing, builds the Release tree and opens the window. ./run.sh [FILE]
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
BUILD=build/release
if [ ! -f "$BUILD/build.ninja" ]; then
  echo "Configuring the Release build in $BUILD (first run only)..." >&2
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_BUILD_TESTS=OFF >/dev/null
fi
# Silent when nothing changed; else the steps and the build's progress.
scripts/build_with_progress.sh "$BUILD" "the window and orv-cli" orv orv-cli
if [ $# -eq 0 ] && [ -f "$BUILD/bin/demo.flac" ]; then
  # A first look needs no file of one's own: the shipped demo clip is put in the field.
  set -- "$PWD/$BUILD/bin/demo.flac"
fi
exec "$BUILD/bin/orv" "$@"
