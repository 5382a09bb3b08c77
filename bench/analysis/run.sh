#!/usr/bin/env bash
# Times decoding plus every measure against `ffmpeg -i FILE -f null -` on the same file, in the
# same run, for a 4-minute stereo 44.1 kHz MP3 and a 60-minute file, both generated here.
# Usage: bench/analysis/run.sh [BUILD_DIR] [RUNS]
#   BUILD_DIR: a Release build (default build/release; configured when missing, the benchmark
#              built). RUNS: runs per file (default 5; the 60-minute file gets 3 at most).
# Generated audio goes to $ORV_BENCH_DATA (default /tmp/orv-bench), never into the repository.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build/release}
runs=${2:-5}
source "$root/bench/corpus.sh"

bench=$(release_target "$build" analysis_bench)

field() { tr ' ' '\n' | sed -n "s/^$1=//p"; }

measure() {  # label file runs
  local label=$1 file=$2 n=$3 ours=() floors=() rss=() line
  for ((i = 0; i < n; i++)); do
    floors+=("$(ffmpeg_null_time "$file")")
    line=$("$bench" "$file")
    ours+=("$(echo "$line" | field total_s)")
    rss+=("$(echo "$line" | field maxrss_mb)")
  done
  local o f r
  o=$(printf '%s\n' "${ours[@]}" | median)
  f=$(printf '%s\n' "${floors[@]}" | median)
  r=$(printf '%s\n' "${rss[@]}" | sort -g | tail -1)
  printf '%-10s runs=%d  ours=%.3fs  ffmpeg-null=%.3fs  ratio=%.2f  peak-rss=%sMB\n' \
    "$label" "$n" "$o" "$f" "$(awk -v o="$o" -v f="$f" 'BEGIN {print o / f}')" "$r"
  echo "           last run: $line"
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) (2 cores; shared machines are noisy)"
measure "4 min" "$(music_4min)" "$runs"
measure "60 min" "$(music_60min)" "$(( runs < 3 ? runs : 3 ))"
