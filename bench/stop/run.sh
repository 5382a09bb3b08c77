#!/usr/bin/env bash
# Stop latency (request to exit) of orv-cli and of the window on a 60-minute and a 3-hour file,
# Release build. See README.md.
#
# Usage: bench/stop/run.sh [FILE...]
#   Without files: the 60-minute MP3 of bench/corpus.sh, and a 3-hour one made from it by joining
#   three copies (no re-encoding), both hard-linked into $WORK so the outputs land there.
#   ORV_CLI=path and ORV=path use those programs instead of building them into $ORV_BENCH_BUILD
#   (default: build/release). RUNS (default 1) runs per moment.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${ORV_BENCH_BUILD:-$ROOT/build/release}
WORK=${ORV_BENCH_DIR:-${TMPDIR:-/tmp}/orv-bench-stop}
mkdir -p "$WORK"
source "$ROOT/bench/corpus.sh"

[ -n "${ORV_CLI:-}" ] || ORV_CLI=$(release_target "$BUILD" orv-cli)
[ -n "${ORV:-}" ] || ORV=$(release_target "$BUILD" orv)

files=("$@")
if [ ${#files[@]} -eq 0 ]; then
  long=$(music_60min)
  ln -f "$long" "$WORK/60min.mp3" 2>/dev/null || cp "$long" "$WORK/60min.mp3"
  if [ ! -s "$WORK/3h.mp3" ]; then
    printf "file '%s'\n" "$long" "$long" "$long" > "$WORK/list.txt"
    ffmpeg -v error -y -f concat -safe 0 -i "$WORK/list.txt" -c copy "$WORK/3h.part.mp3"
    mv "$WORK/3h.part.mp3" "$WORK/3h.mp3"
  fi
  files=("$WORK/60min.mp3" "$WORK/3h.mp3")
fi

echo "orv-cli: $ORV_CLI"
echo "orv:     $ORV"
echo "machine: $(nproc) cores, load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
/usr/bin/python3 "$ROOT/bench/stop/stop_latency.py" "$ORV_CLI" "$ORV" "${files[@]}"
