#!/usr/bin/env bash
# Builds targets of a configured Ninja build: silently when they are up to date, else saying what
# is built and showing the build's progress on standard error (on a terminal, one line counting
# the steps), so that a first build of several minutes does not look like a hang.
#   scripts/build_with_progress.sh BUILD_DIR WHAT [TARGET...]   (no target: everything)
# WHAT names the build for the user ("the window and orv-cli").
set -euo pipefail
BUILD=$1
WHAT=$2
shift 2
if ninja -C "$BUILD" -n "$@" 2>/dev/null | grep -q "no work to do"; then
  exit 0
fi
steps=$(ninja -C "$BUILD" -n "$@" 2>/dev/null | grep -c '^\[' || true)
echo "Building $WHAT in $BUILD ($steps steps; a first build takes minutes)..." >&2
targets=()
[ $# -gt 0 ] && targets=(--target "$@")
cmake --build "$BUILD" "${targets[@]}" >&2
echo "Built." >&2
