#!/usr/bin/env bash
# The README's GNU parallel recipe, line for line, on a folder here: three shares of one library
# through GNU parallel do every file exactly once, and their summaries joined make one table.
#   shards_test.sh README ORV_CLI
# The machines of the recipe become this one (parallel's ":"), its /music a folder of tones.
set -euo pipefail
README=$1
CLI=$2
command -v parallel >/dev/null || { echo "FAIL: GNU parallel is not installed"; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The fenced block after "<!-- recipe: parallel -->".
recipe=$(awk '/<!-- recipe: parallel -->/ {on=1; next} on && /^```sh/ {inside=1; next}
              inside && /^```/ {exit} inside {print}' "$README")
[ -n "$recipe" ] || fail "no parallel recipe in the README"
LIB=$WORK/music
mkdir -p "$LIB/album" "$WORK/bin"
ln -s "$CLI" "$WORK/bin/orv-cli"
for i in $(seq 1 7); do
  ffmpeg -v error -f lavfi -i "sine=frequency=$((150 * i)):duration=0.5" "$LIB/album/t$i.wav"
done
ffmpeg -v error -f lavfi -i "sine=frequency=99:duration=0.5" "$LIB/top.flac"
# "--will-cite" keeps parallel from asking for a citation; ssh machines become this one.
script=${recipe//\/music/$LIB}
script=${script//:,host1,host2/:}
script=${script//parallel /parallel --will-cite }
PATH=$WORK/bin:$PATH HOME=$WORK bash -euo pipefail -c "$script" || fail "the recipe failed"

table=$LIB/summary.csv
[ "$(grep -c '^file,' "$table")" = 1 ] || fail "not one header: $(cat "$table")"
[ "$(head -c 5 "$table")" = "file," ] || fail "the header is not first"
rows=$(tail -n +2 "$table" | tr -d '\r')
[ "$(echo "$rows" | wc -l)" = 8 ] || fail "not 8 rows: $rows"
[ "$(echo "$rows" | grep -c ',done$')" = 8 ] || fail "not all done: $rows"
# Each file once, whichever share did it.
[ "$(echo "$rows" | cut -d, -f1 | sort -u | wc -l)" = 8 ] || fail "a file twice: $rows"
for f in "$LIB"/album/t*.wav "$LIB"/top.flac; do
  [ -f "${f%.*}.txt" ] || fail "no report for $f"
done
# Run again, as after a stop: everything is skipped, nothing is done twice.
PATH=$WORK/bin:$PATH HOME=$WORK bash -euo pipefail -c "$script" || fail "the second run failed"
[ "$(tail -n +2 "$table" | grep -c ',skipped')" = 8 ] || fail "not all skipped: $(cat "$table")"
echo passed
