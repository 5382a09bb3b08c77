#!/usr/bin/env bash
# Remakes the shipped pictures and sounds in resources/: the logo (drawn by tools/make_logo) and the
# demo clip (synthesized by tools/make_demo.sh). Both are committed; run this only to change them.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT

cmake -S tools/make_logo -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" >/dev/null
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
[ -f "$font" ] || font=""
QT_QPA_PLATFORM=offscreen "$build/make_logo" resources/orvalen.png $font

tools/make_demo.sh resources/demo.flac
