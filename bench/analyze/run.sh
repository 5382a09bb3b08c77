#!/usr/bin/env bash
# The whole analysis stage (decode, four images, every measure) against `ffmpeg -i FILE -f null -`
# on the same file, in the same run: a 4-minute stereo 44.1 kHz MP3 and a 60-minute file.
# Usage: bench/analyze/run.sh [BUILD_DIR] [RUNS]   (BUILD_DIR: a Release build, default build/release)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/release}
runs=${2:-5}
source "$root/bench/corpus.sh"

bench=$(release_target "$build" analyze_bench)
field() { tr ' ' '\n' | sed -n "s/^$1=//p"; }

measure() {  # label file runs
  local label=$1 file=$2 n=$3 total=() images=() floors=() rss=() line
  for ((i = 0; i < n; i++)); do
    floors+=("$(ffmpeg_null_time "$file")")
    line=$("$bench" "$file")
    total+=("$(echo "$line" | field total_s)")
    images+=("$(echo "$line" | field images_s)")
    rss+=("$(echo "$line" | field maxrss_mb)")
  done
  local t im f r
  t=$(printf '%s\n' "${total[@]}" | median)
  im=$(printf '%s\n' "${images[@]}" | median)
  f=$(printf '%s\n' "${floors[@]}" | median)
  r=$(printf '%s\n' "${rss[@]}" | sort -g | tail -1)
  printf '%-7s runs=%d ffmpeg-null=%.3fs | analyze=%.3fs ratio=%.2f | images=%.3fs ratio=%.2f | peak-rss=%sMB\n' \
    "$label" "$n" "$f" "$t" "$(awk -v a="$t" -v b="$f" 'BEGIN {print a / b}')" \
    "$im" "$(awk -v a="$im" -v b="$f" 'BEGIN {print a / b}')" "$r"
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) (2 cores)"
measure "4 min" "$(music_4min)" "$runs"
measure "60 min" "$(music_60min)" "$(( runs < 3 ? runs : 3 ))"
