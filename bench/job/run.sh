#!/usr/bin/env bash
# Wall time and peak memory of one whole job (images and report) through orv-cli, Release build, on
# a 4-minute stereo 44.1 kHz MP3 and a 60-minute one, next to two floors measured in the same run:
#   decode:   ffmpeg -i FILE -f null -                      (decoding alone)
#   loudness: the loudness pass the report runs anyway      (the job can never be faster)
#
# Usage: bench/job/run.sh [FILE_4MIN [FILE_60MIN]]
#   Files not given are generated once by bench/corpus.sh into $ORV_BENCH_DATA (default /tmp/orv-bench).
#   RUNS (default 5) runs of each command on the short file, medians reported; RUNS_LONG (default 1)
#   on the long one. ORV_CLI=path uses that orv-cli instead of building one into $ORV_BENCH_BUILD
#   (default: build/release).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${ORV_BENCH_BUILD:-$ROOT/build/release}
WORK=${ORV_BENCH_DIR:-${TMPDIR:-/tmp}/orv-bench-job}
RUNS=${RUNS:-5}
RUNS_LONG=${RUNS_LONG:-1}
TIME=/usr/bin/time  # GNU time: %e wall seconds, %M peak resident KB (largest process of the tree)

[ -x "$TIME" ] || { echo "needs GNU time at $TIME (Debian: apt install time)" >&2; exit 1; }
mkdir -p "$WORK"

if [ -z "${ORV_CLI:-}" ]; then
  if [ ! -f "$BUILD/build.ninja" ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORV_BUILD_TESTS=OFF >/dev/null
  fi
  cmake --build "$BUILD" --target orv-cli -j2 >/dev/null
  ORV_CLI=$BUILD/bin/orv-cli
fi

source "$ROOT/bench/corpus.sh"

SHORT=${1:-}
LONG=${2:-}
[ -n "$SHORT" ] || SHORT=$(music_4min)
[ -n "$LONG" ] || LONG=$(music_60min)

# measure RUNS CMD... -> "median_wall_s peak_KB median_cpu_s" (peak: the largest of the runs; cpu:
# user + system of the command and the children it waited for)
measure() {
  local runs=$1; shift
  local walls=() cpus=() peak=0 e m u s
  for ((i = 0; i < runs; i++)); do
    "$TIME" -f "%e %M %U %S" -o "$WORK/time.txt" "$@" >/dev/null 2>"$WORK/stderr.txt" || {
      echo "failed: $*" >&2; cat "$WORK/stderr.txt" >&2; exit 1; }
    read -r e m u s < <(tail -n 1 "$WORK/time.txt")
    walls+=("$e")
    cpus+=("$(awk -v u="$u" -v s="$s" 'BEGIN { print u + s }')")
    [ "$m" -gt "$peak" ] && peak=$m
  done
  local median='{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
  echo "$(printf '%s\n' "${walls[@]}" | sort -g | awk "$median") $peak $(printf '%s\n' "${cpus[@]}" | sort -g | awk "$median")"
}

duration_min() {
  ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$1" | awk '{ print $1 / 60 }'
}

report() {
  local label=$1 file=$2 runs=$3
  local decode loudness job minutes
  decode=$(measure "$runs" ffmpeg -nostdin -hide_banner -i "$file" -f null -)
  loudness=$(measure "$runs" ffmpeg -nostdin -hide_banner -i "$file" -filter_complex ebur128=framelog=verbose -f null -)
  job=$(measure "$runs" "$ORV_CLI" "$file")
  minutes=$(duration_min "$file")
  awk -v label="$label" -v runs="$runs" -v min="$minutes" -v d="$decode" -v l="$loudness" -v j="$job" 'BEGIN {
    split(d, D, " "); split(l, L, " "); split(j, J, " ");
    printf "%s (%.1f min, median of %d)\n", label, min, runs;
    printf "  %-24s %8s %8s %9s\n", "", "wall", "cpu", "peak RSS";
    printf "  %-24s %6.2f s %6.2f s %6.0f MB\n", "floor: ffmpeg -f null", D[1], D[3], D[2] / 1024;
    printf "  %-24s %6.2f s %6.2f s %6.0f MB\n", "floor: loudness pass", L[1], L[3], L[2] / 1024;
    printf "  %-24s %6.2f s %6.2f s %6.0f MB\n", "orv-cli job", J[1], J[3], J[2] / 1024;
    printf "  job / loudness pass: wall %.2fx, cpu %.2fx; job / decode: wall %.2fx\n",
           J[1] / L[1], J[3] / L[3], J[1] / D[1];
    printf "  job wall per audio minute: %.3f s\n\n", J[1] / min;
  }'
}

echo "orv-cli: $ORV_CLI"
echo "machine: $(nproc) cores, $(ffmpeg -version | head -n 1 | cut -d' ' -f1-3), load average before: $(cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown)"
echo
report "4-minute stereo 44.1 kHz MP3" "$SHORT" "$RUNS"
report "60-minute stereo 44.1 kHz MP3" "$LONG" "$RUNS_LONG"
