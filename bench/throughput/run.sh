#!/usr/bin/env bash
# A library through orv-cli: files per hour, CPU, wall and peak memory with --jobs 1, 2 and 8,
# each against the floor of the same run: the loudness passes of the same files (the one step of
# a job it must run anyway), started the same way, as many at once (xargs -P).
#   loudness: ffmpeg -i FILE -filter_complex ebur128=framelog=verbose -f null -
#
# The library is made at run time, once, into $ORV_BENCH_DATA/library (default /tmp/orv-bench):
# 200 files of music-like audio (bench/corpus.sh), mixed lengths and formats: 40 of 5 s, 100 of
# 30 s, 50 of 90 s and 10 of 4 min; MP3 mostly, every fourth FLAC, every seventh Ogg Vorbis.
#
# Usage: bench/throughput/run.sh [JOBS...]      (default: 1 2 8)
#   RUNS (default 1) pairs per --jobs value; the ratios are medians of the pairs'.
#   ORV_CLI=path uses that orv-cli instead of building one into build/release.
# Peak memory is the whole process tree's (orv-cli and its FFmpeg tools), sampled every 50 ms.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
RUNS=${RUNS:-1}
JOBS=("$@")
[ ${#JOBS[@]} -gt 0 ] || JOBS=(1 2 8)
TIME=/usr/bin/time
[ -x "$TIME" ] || { echo "needs GNU time at $TIME (Debian: apt install time)" >&2; exit 1; }

source "$ROOT/bench/corpus.sh"
ORV_CLI=${ORV_CLI:-$(release_target "$ROOT/build/release" orv-cli)}
LIB=$ORV_BENCH_DATA/library
WORK=${ORV_BENCH_DIR:-${TMPDIR:-/tmp}/orv-bench-throughput}
mkdir -p "$LIB" "$WORK"

# The library, made once: NAME LENGTH per file.
make_library() {
  local i=0 n len src out
  for group in 40:5 100:30 50:90 10:240; do
    n=${group%%:*}
    len=${group##*:}
    for ((k = 0; k < n; k++, i++)); do
      src=$ORV_BENCH_DATA/music-${len}s.mp3
      music "$len" "$src"
      if ((i % 7 == 3)); then out=$LIB/$(printf 't%03d.ogg' $i)
      elif ((i % 4 == 1)); then out=$LIB/$(printf 't%03d.flac' $i)
      else out=$LIB/$(printf 't%03d.mp3' $i); fi
      [ -s "$out" ] && continue
      if [[ $out == *.mp3 ]]; then cp "$src" "$out"
      else ffmpeg -v error -nostdin -y -i "$src" "$out.part.${out##*.}" && mv "$out.part.${out##*.}" "$out"; fi
    done
  done
}
make_library
FILES=$(find "$LIB" -maxdepth 1 -type f | wc -l)
SECONDS_OF_AUDIO=$((40 * 5 + 100 * 30 + 50 * 90 + 10 * 240))

# measure CMD... -> "wall_s cpu_s peak_MB"
measure() {
  python3 "$ROOT/bench/throughput/peak_tree.py" "$TIME" -f "%e %U %S" -o "$WORK/time.txt" "$@" \
    >/dev/null 2>"$WORK/stderr.txt" || { echo "failed: $*" >&2; tail "$WORK/stderr.txt" >&2; exit 1; }
  local peak
  peak=$(awk '/^peak_tree_mb/ { print $2 }' "$WORK/stderr.txt")
  tail -n 1 "$WORK/time.txt" | awk -v peak="$peak" '{ printf "%s %.2f %s\n", $1, $2 + $3, peak }'
}

echo "library: $FILES files, $((SECONDS_OF_AUDIO / 60)) min of audio; orv-cli: $ORV_CLI"
printf '%-6s %10s %10s %8s %8s %9s %9s %10s %10s\n' jobs "files/h" "floor f/h" "wall x" "cpu x" \
  "wall s" "cpu s" "peak MB" "floor MB"
for jobs in "${JOBS[@]}"; do
  : >"$WORK/pairs.txt"
  for ((r = 0; r < RUNS; r++)); do
    floor=$(measure bash -c "find '$LIB' -maxdepth 1 -type f -print0 | sort -z | xargs -0 -P $jobs -n 1 \
      sh -c 'exec ffmpeg -nostdin -hide_banner -i \"\$0\" -filter_complex ebur128=framelog=verbose -f null - 2>/dev/null'")
    rm -rf "$WORK/out"
    job=$(measure "$ORV_CLI" -q --jobs "$jobs" --out "$WORK/out" "$LIB")
    echo "$floor $job" >>"$WORK/pairs.txt"
  done
  wall_x=$(awk '{ print $4 / $1 }' "$WORK/pairs.txt" | median)
  cpu_x=$(awk '{ print $5 / $2 }' "$WORK/pairs.txt" | median)
  wall=$(awk '{ print $4 }' "$WORK/pairs.txt" | median)
  cpu=$(awk '{ print $5 }' "$WORK/pairs.txt" | median)
  floor_wall=$(awk '{ print $1 }' "$WORK/pairs.txt" | median)
  peak=$(awk '{ print $6 }' "$WORK/pairs.txt" | median)
  floor_peak=$(awk '{ print $3 }' "$WORK/pairs.txt" | median)
  printf '%-6s %10.0f %10.0f %8.2f %8.2f %9.1f %9.1f %10.0f %10.0f\n' "$jobs" \
    "$(echo "$FILES * 3600 / $wall" | bc -l)" "$(echo "$FILES * 3600 / $floor_wall" | bc -l)" \
    "$wall_x" "$cpu_x" "$wall" "$cpu" "$peak" "$floor_peak"
done
