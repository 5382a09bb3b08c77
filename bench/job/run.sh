#!/usr/bin/env bash
# Wall time, CPU time, peak memory and page faults of one whole job (images and report) through
# orv-cli, Release build, on a 4-minute, a 60-minute and a 3-hour stereo 44.1 kHz MP3, next to the
# loudness pass the report runs anyway (the job can never be faster), measured in the same run:
#   loudness: ffmpeg -i FILE -map 0:a:0 -af ebur128=framelog=verbose -f null -
#   decode:   ffmpeg -i FILE -f null -          (decoding alone, for reference)
# The loudness pass and the job run in pairs, one right after the other, so a change in the
# machine's load reaches both; the ratios are medians of the pairs' ratios.
#
# Usage: bench/job/run.sh [FILE_4MIN [FILE_60MIN [FILE_3H]]]
#   Files not given are generated once into $ORV_BENCH_DATA (default /tmp/orv-bench): the first two
#   by bench/corpus.sh, the 3-hour one by joining three copies of the 60-minute one (stream copy,
#   so its header tells the joined length).
#   RUNS (default 5) pairs on the 4-minute file; RUNS_LONG (default 1) on the 60-minute one;
#   RUNS_3H (default 1) on the 3-hour one, 0 to leave it out.
#   ORV_CLI=path uses that orv-cli instead of building one into $ORV_BENCH_BUILD
#   (default: build/release).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${ORV_BENCH_BUILD:-$ROOT/build/release}
WORK=${ORV_BENCH_DIR:-${TMPDIR:-/tmp}/orv-bench-job}
RUNS=${RUNS:-5}
RUNS_LONG=${RUNS_LONG:-1}
RUNS_3H=${RUNS_3H:-1}
# GNU time: %e wall s, %M peak resident KB (largest process of the tree), %U %S user and system s,
# %R minor and %F major page faults (the command and the children it waited for).
TIME=/usr/bin/time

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

# joined COPIES SOURCE OUT: SOURCE played COPIES times in a row, without re-encoding.
joined() {
  local copies=$1 src=$2 out=$3 list
  [ -s "$out" ] && return 0
  list="$WORK/join.txt"
  : >"$list"
  for ((c = 0; c < copies; c++)); do printf "file '%s'\n" "$src" >>"$list"; done
  ffmpeg -v error -nostdin -y -f concat -safe 0 -i "$list" -c copy "$out.part.mp3"
  mv "$out.part.mp3" "$out"
}

SHORT=${1:-}
LONG=${2:-}
HOURS3=${3:-}
[ -n "$SHORT" ] || SHORT=$(music_4min)
[ -n "$LONG" ] || LONG=$(music_60min)
if [ -z "$HOURS3" ] && [ "$RUNS_3H" -gt 0 ]; then
  HOURS3=$ORV_BENCH_DATA/music-3h.mp3
  joined 3 "$LONG" "$HOURS3"
fi

# once CMD... -> "wall_s peak_KB cpu_s faults"
once() {
  "$TIME" -f "%e %M %U %S %R %F" -o "$WORK/time.txt" "$@" >/dev/null 2>"$WORK/stderr.txt" || {
    echo "failed: $*" >&2; cat "$WORK/stderr.txt" >&2; exit 1; }
  tail -n 1 "$WORK/time.txt" | awk '{ printf "%s %s %.3f %d\n", $1, $2, $3 + $4, $5 + $6 }'
}

# report LABEL FILE RUNS: RUNS pairs (loudness pass, job) plus one decode, as a table.
report() {
  local label=$1 file=$2 runs=$3 minutes decode
  minutes=$(ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 "$file" |
    awk '{ print $1 / 60 }')
  decode=$(once ffmpeg -nostdin -hide_banner -i "$file" -f null -)
  : >"$WORK/pairs.txt"
  for ((i = 0; i < runs; i++)); do
    echo "$(once ffmpeg -nostdin -hide_banner -i "$file" -map 0:a:0 -af ebur128=framelog=verbose \
      -f null -) $(once "$ORV_CLI" "$file")" >>"$WORK/pairs.txt"
  done
  awk -v label="$label" -v runs="$runs" -v min="$minutes" -v d="$decode" '
    function median(a, n,   i, j, t) {
      for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) {
        t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
      return (n % 2) ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    { lw[NR] = $1; lm[NR] = $2; lc[NR] = $3; lf[NR] = $4
      jw[NR] = $5; jm[NR] = $6; jc[NR] = $7; jf[NR] = $8
      rw[NR] = $5 / $1; rc[NR] = $7 / $3 }
    END {
      n = NR; split(d, D, " ")
      printf "%s (%.1f min, %d pair%s)\n", label, min, runs, runs == 1 ? "" : "s"
      printf "  %-22s %8s %8s %9s %8s\n", "", "wall", "cpu", "peak RSS", "faults"
      printf "  %-22s %6.2f s %6.2f s %6.0f MB %8d\n", "ffmpeg -f null", D[1], D[3], D[2] / 1024, D[4]
      printf "  %-22s %6.2f s %6.2f s %6.0f MB %8d\n", "loudness pass", median(lw, n), median(lc, n),
             median(lm, n) / 1024, median(lf, n)
      printf "  %-22s %6.2f s %6.2f s %6.0f MB %8d\n", "orv-cli job", median(jw, n), median(jc, n),
             median(jm, n) / 1024, median(jf, n)
      printf "  job / loudness pass: wall %.2fx, cpu %.2fx (medians of the pairs)\n\n",
             median(rw, n), median(rc, n)
    }' "$WORK/pairs.txt"
}

loadavg() { cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown; }

echo "orv-cli: $ORV_CLI"
echo "machine: $(nproc) cores, $(ffmpeg -version | head -n 1 | cut -d' ' -f1-3), load average before: $(loadavg)"
echo
report "4-minute stereo 44.1 kHz MP3" "$SHORT" "$RUNS"
[ "$RUNS_LONG" -gt 0 ] && report "60-minute stereo 44.1 kHz MP3" "$LONG" "$RUNS_LONG"
[ "$RUNS_3H" -gt 0 ] && report "3-hour stereo 44.1 kHz MP3 (three 60-minute copies)" "$HOURS3" "$RUNS_3H"
echo "load average after: $(loadavg)"
