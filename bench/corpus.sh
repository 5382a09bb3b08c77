# Sourced by the benchmark scripts: generates the music-like test files they time.
# Generated audio goes to $ORV_BENCH_DATA (default /tmp/orv-bench), never into the repository.
ORV_BENCH_DATA=${ORV_BENCH_DATA:-/tmp/orv-bench}
mkdir -p "$ORV_BENCH_DATA"

# music SECONDS OUT_FILE: a chord that changes every 4 s, a bass line, and noise-burst drums at
# 120 BPM with an accent on every bar; stereo 44.1 kHz MP3 at 192 kbps whose channels differ.
# Kept when it already exists.
music() {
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

# The standard pair every benchmark reports on.
music_4min() { music 240 "$ORV_BENCH_DATA/music-4min.mp3"; echo "$ORV_BENCH_DATA/music-4min.mp3"; }
music_60min() { music 3600 "$ORV_BENCH_DATA/music-60min.mp3"; echo "$ORV_BENCH_DATA/music-60min.mp3"; }

# release_target BUILD_DIR TARGET: configures a Release build there when there is none, builds the
# target, and prints the path of its program.
release_target() {
  local build=$1 target=$2 root
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  [ -f "$build/build.ninja" ] || cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DORV_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --target "$target" -j2 >/dev/null
  echo "$build/bin/$target"
}

median() { sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

# Seconds of one `ffmpeg -i FILE -f null -` decode, wall clock: the floor every ratio is against.
ffmpeg_null_time() {
  local s e
  s=$(date +%s.%N)
  ffmpeg -v error -nostdin -i "$1" -f null -
  e=$(date +%s.%N)
  awk -v s="$s" -v e="$e" 'BEGIN {printf "%.3f\n", e - s}'
}
