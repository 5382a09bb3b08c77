#!/usr/bin/env bash
# Synthesizes the demo clip: ten seconds of a little tune in A minor at 120 BPM (Am F C G, then a
# final A), with a kick on every beat, a snare on two and four and off-beat hats, written as FLAC.
# tools/make_demo.sh OUT.flac
set -euo pipefail
out=${1:?usage: make_demo.sh OUT.flac}

# Semitones of the eighth-note melody above A4, one bar (eight notes) per chord.
melody=(0 3 7 12 10 7 3 7   -4 0 3 8 7 3 0 3   3 7 10 15 14 10 7 10   -2 2 5 10 7 5 2 -1)
# Bass roots below A2, one per two-second bar: A F C G, then A.
bass=(0 -4 3 -2 0)

# Piecewise lookup: sum of eq(index, k) * value_k.
lookup() {
  local index=$1; shift
  local expr="0" k=0
  for v in "$@"; do expr+="+eq($index,$k)*($v)"; k=$((k + 1)); done
  echo "($expr)"
}

step="min(floor(t/0.25),31)"
bar="min(floor(t/2),4)"
mel_semi=$(lookup "$step" "${melody[@]}")
bass_semi=$(lookup "$bar" "${bass[@]}")

# Melody: a plucked tone with a soft second harmonic; rests after eight seconds except the last A.
tn="mod(t,0.25)"
mel_f="440*pow(2,$mel_semi/12)"
mel="if(lt(t,8),0.22*(1-exp(-$tn*400))*exp(-$tn*9)*(sin(2*PI*$mel_f*t)+0.3*sin(4*PI*$mel_f*t)),0)"
fin="if(gte(t,8),0.22*exp(-(t-8)*1.6)*(sin(2*PI*440*t)+0.3*sin(2*PI*660*t)+0.2*sin(2*PI*523.25*t)),0)"
# Bass: a round tone re-struck on each beat, held longer on the last bar.
tb="mod(t,0.5)"
bass_f="110*pow(2,$bass_semi/12)"
bass_env="if(lt(t,8),exp(-$tb*5),exp(-(t-8)*1.2))"
bass_v="0.28*$bass_env*(sin(2*PI*$bass_f*t)+0.25*sin(4*PI*$bass_f*t))"
# Kick: a falling sine sweep on every beat up to the last downbeat.
kick="if(lte(t,8.5),0.75*exp(-$tb*16)*sin(2*PI*(45*$tb+4.4*(1-exp(-$tb*25)))),0)"
# Snare on beats two and four: a short noise burst over a 190 Hz body.
ts="mod(t-0.5,1)"
snare="if(between(t,0.5,8),0.16*(2*random(0)-1)*exp(-$ts*34)+0.18*sin(2*PI*190*$ts)*exp(-$ts*22),0)"
# Hats on the off-beats, short so they stay light.
th="mod(t-0.25,0.5)"
hat="if(between(t,0.25,8),0.06*(2*random(1)-1)*exp(-$th*90),0)"

# Mono keeps the file small; 0.6 keeps the loudest beat below full scale.
mix="0.6*($mel+$fin+$bass_v+$kick+$snare+$hat)"

ffmpeg -v error -y -f lavfi -i "aevalsrc=exprs='$mix':s=44100:d=10" \
  -af "afade=t=out:st=9.4:d=0.6" -c:a flac -compression_level 12 -sample_fmt s16 "$out"
