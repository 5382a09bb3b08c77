#!/usr/bin/env bash
# Times decoding plus every measure against `ffmpeg -i FILE -f null -` on the same file, in the
# same run, for a 4-minute stereo 44.1 kHz MP3 and a 60-minute file, both generated here.
# Usage: bench/analysis/run.sh [BUILD_DIR] [RUNS]
#   BUILD_DIR: a Release build holding bin/analysis_bench (default build-dsp-rel; configured and
#              built when missing). RUNS: runs per file (default 5; the 60-minute file gets 3 at most).
# Generated audio goes to $ORV_BENCH_DATA (default /tmp/orv-bench), never into the repository.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build-dsp-rel}
runs=${2:-5}
data=${ORV_BENCH_DATA:-/tmp/orv-bench}
mkdir -p "$data"

if [ ! -x "$build/bin/analysis_bench" ]; then
  [ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" --target analysis_bench -j2 >/dev/null
fi
bench="$build/bin/analysis_bench"

# Something music-like: a chord that changes every 4 s, a bass line, and noise-burst drums at
# 120 BPM with an accent on every bar; the channels differ.
music() {  # seconds out_file
  local d=$1 out=$2
  [ -s "$out" ] && return 0
  # Commas are escaped for the filter-graph parser.
  local chord='0.12*sin(2*PI*220*t)+0.10*sin(2*PI*(277.18+mod(floor(t/4)\,2)*16.5)*t)+0.08*sin(2*PI*329.63*t)'
  local bass='0.20*sin(2*PI*(55+27.5*mod(floor(t/2)\,2))*t)*exp(-3*mod(t\,1))'
  local drums='0.35*(2*random(0)-1)*exp(-30*mod(t\,0.5))+0.25*sin(2*PI*60*t)*exp(-12*mod(t\,2))'
  ffmpeg -v error -y -f lavfi \
    -i "aevalsrc=exprs=${chord}+${bass}+${drums}|0.8*(${chord})+0.9*(${drums}):s=44100:d=${d}" \
    -c:a libmp3lame -b:a 192k "$out.part.mp3"
  mv "$out.part.mp3" "$out"
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
field() { tr ' ' '\n' | sed -n "s/^$1=//p"; }

floor_time() {  # file -> seconds of one `ffmpeg -f null` decode, wall clock
  local s e
  s=$(date +%s.%N)
  ffmpeg -v error -nostdin -i "$1" -f null - 
  e=$(date +%s.%N)
  awk -v s="$s" -v e="$e" 'BEGIN {printf "%.3f\n", e - s}' 
}

measure() {  # label file runs
  local label=$1 file=$2 n=$3 ours=() floors=() rss=() line
  for ((i = 0; i < n; i++)); do
    floors+=("$(floor_time "$file")")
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
music 240 "$data/music-4min.mp3"
music 3600 "$data/music-60min.mp3"
measure "4 min" "$data/music-4min.mp3" "$runs"
measure "60 min" "$data/music-60min.mp3" "$(( runs < 3 ? runs : 3 ))"
