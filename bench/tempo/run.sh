#!/usr/bin/env bash
# The tempo development set, split into a side the estimator is tuned on and a side held out from
# all tuning, each scored apart every run: music rendered from MIDI written here
# (bench/tempo/make_midi.py, the notated beat as the truth) with one General MIDI soundfont (tuned)
# and another (held out); recorded music from one group of Debian packages (tuned) and another
# (held out), held to the consensus of aubio and bpm-tools where they agree; and signals without a
# beat (silence, steady tones, noise of several colours and lengths). Prints the tool's tempo
# beside aubio's on every file, Acc1 (within 4 % of the truth), Acc2 (also at 2x, 1/2, 3x or 1/3
# of it), the level a listener taps, every miss, the ROC area of the tool's tempo confidence, and
# a summary with the tuned side beside the held-out side. A rule that helps one side and hurts the
# other is not kept. Debian's FluidR3 soundfont is kept for judging elsewhere: never render with it.
#
# Usage: bench/tempo/run.sh [BUILD_DIR] [--time]
#   BUILD_DIR: a Release build (default build/release; configured when missing, the probe built).
#   --time: also times the tempo step on the 4-minute benchmark file (bench/corpus.sh) against the
#           frame pass and the ffmpeg decode of the same file, in the same run.
#   ORV_TEMPO_BEFORE=DIR: a folder holding an earlier build's tempo_probe (and analysis_bench), shown
#           beside the current build as "before".
# Needs `scripts/deps.sh --bench-tempo` (fluidsynth, soundfonts, aubio-tools, the music packages).
# Everything generated (MIDI, audio, aubio's answers, results) goes to $ORV_BENCH_DATA/tempo
# (default /tmp/orv-bench/tempo), made once and reused; nothing lands in the repository.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$root/build/release
timing=0
for a in "$@"; do
  case "$a" in
    --time) timing=1 ;;
    -*) echo "unknown option: $a" >&2; exit 2 ;;
    *) build=$a ;;
  esac
done
source "$root/bench/corpus.sh"
cache=$ORV_BENCH_DATA/tempo
mkdir -p "$cache"/{midi,rendered,nonmusic,aubio,results}

for tool in fluidsynth aubio bpm ffmpeg python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool: run scripts/deps.sh --bench-tempo" >&2; exit 1; }
done
# Tuned on the first, the second held out.
fonts=(/usr/share/sounds/sf2/TimGM6mb.sf2 /usr/share/sounds/sf3/MuseScore_General_Lite.sf3)
for f in "${fonts[@]}"; do
  [ -s "$f" ] || { echo "missing $f: run scripts/deps.sh --bench-tempo" >&2; exit 1; }
done

probe=$(release_target "$build" tempo_probe)

# --- Rendered music: every clip with each soundfont, three rates and containers, mono and stereo;
# 30 s each. The estimator is tuned on the first soundfont's renders; the second's are held out
# and scored apart (score.py tells them by folder). Debian's FluidR3 is kept for judging and is
# never rendered here. ---
python3 "$here/make_midi.py" "$cache/midi"
formats=("flac 44100 2" "mp3 22050 1" "ogg 48000 2")
rendered=()
for f in 0 1; do
  font=${fonts[$f]}
  tag=$([ "$f" = 0 ] && echo tuned || echo heldout)
  mkdir -p "$cache/rendered/$tag"
  i=0
  while IFS=$'\t' read -r name _ _ _; do
    read -r ext rate channels <<<"${formats[$((i % 3))]}"
    out=$cache/rendered/$tag/$name.$ext
    mid=$cache/midi/$name.mid
    if [ ! -s "$out" ] || [ "$mid" -nt "$out" ]; then
      echo "rendering $tag/$name" >&2
      nice fluidsynth -ni -q -g 0.5 -r "$rate" -F "$cache/render.wav" "$font" "$mid" </dev/null >/dev/null
      nice ffmpeg -nostdin -v error -y -i "$cache/render.wav" -t 30 -ac "$channels" "$out.part.$ext"
      mv "$out.part.$ext" "$out"
      rm -f "$cache/render.wav"
    fi
    rendered+=("$out")
    i=$((i + 1))
  done <"$cache/midi/truth.tsv"
done

# --- Recorded music: whatever of these packages is installed. One ships its tracks in a zip. ---
pk3=/usr/share/games/nexuiz/data/music.pk3
if [ -s "$pk3" ] && [ ! -d "$cache/extracted/nexuiz" ]; then
  python3 -c 'import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
for i in z.infolist():
    if i.filename.endswith(".ogg"):
        with open(sys.argv[2] + "/" + i.filename.rsplit("/", 1)[-1], "wb") as out:
            out.write(z.read(i))' "$pk3" "$(mkdir -p "$cache/extracted/nexuiz.part" && echo "$cache/extracted/nexuiz.part")"
  mv "$cache/extracted/nexuiz.part" "$cache/extracted/nexuiz"
fi
recorded=()
while IFS= read -r -d '' f; do recorded+=("$f"); done < <({
  find /usr/share/games/asc/music /usr/share/hyperrogue/music /usr/share/scummvm/drascula/audio \
    /usr/share/games/singularity/music "$cache/extracted/nexuiz" -type f \
    \( -name '*.ogg' -o -name '*.mp3' \) -print0 2>/dev/null
  find /usr/share/games/frozen-bubble/snd -type f \( -name '*zik*.ogg' -o -name '*.xm' \) -print0 \
    2>/dev/null
} | sort -z)

# --- Held out: recorded music of other packages, added after the estimator was tuned and never
# tuned on, scored apart (score.py reads the list). ---
heldout=()
while IFS= read -r -d '' f; do heldout+=("$f"); done < <(
  find /usr/share/games/warzone2100/music /usr/share/games/pingus/data/music \
    /usr/share/games/lincity-ng/music /usr/share/games/etr/music -type f \
    \( -name '*.ogg' -o -name '*.opus' -o -name '*.it' -o -name '*.s3m' \) -print0 2>/dev/null |
    sort -z)
printf '%s\n' "${heldout[@]}" >"$cache/heldout.txt"
recorded+=("${heldout[@]}")

# --- No beat: silence, steady tones, noise of four colours at four lengths. ---
nonmusic=()
gen() {  # name lavfi-source seconds rate
  local out=$cache/nonmusic/$1.flac
  [ -s "$out" ] || nice ffmpeg -nostdin -v error -y -f lavfi -i "$2" -t "$3" -ar "$4" "$out"
  nonmusic+=("$out")
}
for s in 3 30; do gen "silence-${s}s" "anullsrc=r=44100:cl=mono" "$s" 44100; done
gen "sine440-10s" "sine=f=440:r=44100" 10 44100
gen "sine1000-60s" "sine=f=1000:r=22050" 60 22050
gen "tones-30s" "aevalsrc=0.2*sin(2*PI*220*t)+0.2*sin(2*PI*277*t)+0.2*sin(2*PI*330*t):s=44100" 30 44100
for colour in white pink brown blue; do
  for s in 3 10 30 120; do
    gen "noise-$colour-${s}s" "anoisesrc=c=$colour:a=0.3:r=22050:s=$s" "$s" 22050
  done
  # Low rates: long frames, so few of them in a few seconds.
  for rate in 8000 11025 16000; do
    for s in 3 5 10; do
      gen "noise-$colour-${s}s-${rate}Hz" "anoisesrc=c=$colour:a=0.3:r=$rate:s=$s" "$s" "$rate"
    done
  done
done

# --- aubio's tempo, once per file. ---
for f in "${rendered[@]}" "${recorded[@]}"; do
  key=$cache/aubio/$(echo "$f" | tr '/' '_').txt
  # A file aubio cannot open gets "nan" (and the table says so).
  [ -s "$key" ] || { echo "aubio: $f" >&2; { nice aubio tempo -i "$f" 2>/dev/null || echo nan; } | tail -1 >"$key"; }
done

# --- bpm-tools' tempo (a second, independent peer), once per recorded track. Over 60 to 200 BPM:
# its default range (84 to 146) cannot name a fast tempo and gives a 2/3 of it instead (106 for a
# track it reads as 159 over the wider range). ---
mkdir -p "$cache/bpm-60-200"
for f in "${recorded[@]}"; do
  key=$cache/bpm-60-200/$(echo "$f" | tr '/' '_').txt
  [ -s "$key" ] || { echo "bpm: $f" >&2; { nice ffmpeg -nostdin -v error -i "$f" -ac 1 -ar 44100 -f f32le - |
    nice bpm -m 60 -x 200 2>/dev/null || echo nan; } | tail -1 >"$key"; }
done

# --- aubio's beats on the recorded music, once per file: how steady its own period is. ---
mkdir -p "$cache/aubio-beats"
for f in "${recorded[@]}"; do
  key=$cache/aubio-beats/$(echo "$f" | tr '/' '_').txt
  [ -e "$key" ] || { echo "aubio beat: $f" >&2; nice aubio beat -i "$f" 2>/dev/null >"$key.part" || true; mv "$key.part" "$key"; }
done

# --- The tool, and the earlier build when given. ---
mkdir -p "$cache/envelopes"
run_probe() {  # binary output
  ORV_TEMPO_ENVELOPES=$cache/envelopes nice "$1" "${rendered[@]}" "${recorded[@]}" "${nonmusic[@]}" >"$2.part" 2>/dev/null
  mv "$2.part" "$2"
}
labels=current
if [ -n "${ORV_TEMPO_BEFORE:-}" ]; then
  # Kept between runs, but remade for another earlier build (a newer probe than the results).
  if [ ! -s "$cache/results/before.tsv" ] ||
    [ "$ORV_TEMPO_BEFORE/tempo_probe" -nt "$cache/results/before.tsv" ]; then
    run_probe "$ORV_TEMPO_BEFORE/tempo_probe" "$cache/results/before.tsv"
  fi
  labels=before,current
fi
run_probe "$probe" "$cache/results/current.tsv"
python3 "$here/score.py" "$cache" "$labels"

if [ "$timing" = 1 ]; then
  bench=$(release_target "$build" analysis_bench)
  file=$(music_4min)
  step() { tr ' ' '\n' | sed -n "s/^$1=//p" | head -1 | cut -d/ -f2; }  # CPU seconds of one step
  declare -A tempo frames
  floors=()
  for ((r = 0; r < 5; r++)); do
    floors+=("$(ffmpeg_null_time "$file")")
    for label in ${labels//,/ }; do
      bin=$bench
      [ "$label" = before ] && bin=$ORV_TEMPO_BEFORE/analysis_bench
      line=$("$bin" "$file" --breakdown)
      tempo[$label]+="$(echo "$line" | step tempo) "
      frames[$label]+="$(echo "$line" | step frames) "
    done
  done
  floor=$(printf '%s\n' "${floors[@]}" | median)
  echo
  echo "Tempo step on the 4-minute file, CPU seconds, median of 5 (ffmpeg decode: ${floor}s wall):"
  for label in ${labels//,/ }; do
    t=$(printf '%s\n' ${tempo[$label]} | median)
    fr=$(printf '%s\n' ${frames[$label]} | median)
    awk -v l="$label" -v t="$t" -v fr="$fr" -v d="$floor" 'BEGIN {
      printf "  %-8s tempo=%.3fs  frame pass=%.3fs  tempo/frame pass=%.3f  tempo/decode=%.3f\n",
        l, t, fr, t / fr, t / d }'
  done
fi
