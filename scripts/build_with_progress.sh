#!/usr/bin/env bash
# Builds targets of a configured build: silently when they are up to date, else saying what is
# built and showing the build's steps as they go ("[12/120] Building ..."), on standard error, so
# that a first build of several minutes does not look like a hang.
#   scripts/build_with_progress.sh BUILD_DIR WHAT [TARGET...]   (no target: everything)
# WHAT names the build for the user ("the window and orv-cli").
set -euo pipefail
BUILD=$1
WHAT=$2
shift 2
targets=()
[ $# -gt 0 ] && targets=(--target "$@")
# The check of CMake's file lists runs every time; it alone is no work to tell of.
cmake --build "$BUILD" "${targets[@]}" 2>&1 |
  awk -v what="$WHAT" -v build="$BUILD" '
    /Re-checking globbed directories|^ninja: no work to do/ { next }
    !started { print "Building " what " in " build " (a first build takes minutes)..."; started = 1 }
    { print; fflush() }' >&2
