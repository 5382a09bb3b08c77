#!/usr/bin/env bash
# A temporary file's writer in another PID and UTS namespace (a container; a second machine on a
# shared folder looks the same) keeps its file through a sweep, however old the file looks; one
# killed outright loses it to the next sweep; two orv-cli runs from separate namespaces on one
# folder both finish with every output whole.
#   temp_files_namespaces_test.sh HOLDER ORV_CLI
# Exits 77 (skipped) where namespaces cannot be made (not root, or a container that forbids it).
set -uo pipefail
HOLDER=$1
CLI=$2
if ! unshare --pid --uts --fork --mount-proc true 2>/dev/null; then
  echo "skipped: cannot make PID and UTS namespaces here (needs root)"
  exit 77
fi
DIR=$(mktemp -d)
PIPES=$(mktemp -d)
trap 'pkill -9 -f "$HOLDER write $DIR"; rm -rf "$DIR" "$PIPES"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
# In namespaces of its own, with a host name of its own: process ids there say nothing here, and the
# same id may stand for another process (a writer and a sweeper both come out as 3).
in_namespace() { unshare --pid --uts --fork --mount-proc sh -c 'hostname "$0"; "$@"; true' "$@"; }

# NAME: a writer holding DIR/.orv-*.tmp for NAME until a line comes on descriptor 3; it answers
# on descriptor 4. Named pipes rather than a coprocess, whose descriptors go when it ends.
start_writer() {
  rm -f "$PIPES/in" "$PIPES/out"
  mkfifo "$PIPES/in" "$PIPES/out"
  in_namespace box-a "$HOLDER" write "$DIR" "$1" <"$PIPES/in" >"$PIPES/out" &
  writer_pid=$!
  exec 3>"$PIPES/in" 4<"$PIPES/out"
  read -r -t 30 state temp <&4 || fail "the writer did not start"
  [ "$state" = ready ] || fail "writer: $state $temp"
}

# A live writer's file stays, also when it looks two days old.
start_writer a.png
touch -d '2 days ago' "$DIR/$temp"
removed=$(in_namespace box-b "$HOLDER" sweep "$DIR")
[ "$removed" = 0 ] || fail "the sweep removed $removed file(s) of a live writer"
[ -f "$DIR/$temp" ] || fail "the live writer's temporary is gone"
echo go >&3
read -r -t 30 result <&4
[ "$result" = committed ] || fail "the writer ended with: $result"
exec 3>&- 4<&-
wait "$writer_pid" || true
[ "$(cat "$DIR/a.png")" = whole ] || fail "a.png is not whole"

# Killed outright (SIGKILL to its namespace), its leftover goes with the next sweep.
start_writer b.png
pkill -9 -f "$HOLDER write $DIR b.png"
exec 3>&- 4<&-
wait "$writer_pid" 2>/dev/null || true
for _ in $(seq 50); do [ -f "$DIR/$temp" ] && break; sleep 0.1; done
[ -f "$DIR/$temp" ] || fail "the killed writer left nothing to sweep"
sleep 0.5  # the kernel lets go of the dead writer's lock as its namespace ends
removed=$(in_namespace box-b "$HOLDER" sweep "$DIR")
[ "$removed" = 1 ] && [ ! -e "$DIR/$temp" ] || fail "the killed writer's leftover stayed ($removed)"
[ ! -e "$DIR/b.png" ] || fail "b.png was made by a killed writer"

# Two orv-cli runs on one folder, each in a namespace of its own, at the same time.
mkdir -p "$DIR/lib"
for i in $(seq 1 6); do
  ffmpeg -v error -f lavfi -i "sine=frequency=$((200 * i)):duration=3" -ac 2 "$DIR/lib/t$i.wav" ||
    fail "ffmpeg could not make a fixture"
done
in_namespace box-c "$CLI" -q --jobs 2 --summary "$DIR/lib/one.csv" "$DIR/lib" >"$DIR/one.out" 2>&1 &
first=$!
in_namespace box-d "$CLI" -q --jobs 2 --summary "$DIR/lib/two.csv" "$DIR/lib" >"$DIR/two.out" 2>&1 &
second=$!
wait "$first"; rc1=$?
wait "$second"; rc2=$?
[ $rc1 = 0 ] && [ $rc2 = 0 ] || fail "the runs ended $rc1 and $rc2: $(cat "$DIR/one.out" "$DIR/two.out")"
for i in $(seq 1 6); do
  for part in waveform spectrogram_linear spectrogram_log dynamics; do
    png="$DIR/lib/t${i}_$part.png"
    [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] || fail "$png is not a PNG"
    [ "$(tail -c 8 "$png" | od -An -tx1 | tr -d ' ')" = 49454e44ae426082 ] || fail "$png is cut off"
  done
  grep -q '^Peak Amplitude' "$DIR/lib/t$i.txt" || fail "t$i.txt is not whole"
done
for s in one two; do
  [ "$(grep -c ',done' "$DIR/lib/$s.csv")" = 6 ] || fail "summary $s: $(cat "$DIR/lib/$s.csv")"
done
[ -z "$(ls -A "$DIR/lib" | grep '^\.orv-')" ] || fail "temporaries left: $(ls -A "$DIR/lib")"
echo "passed"
