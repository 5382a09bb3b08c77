#!/usr/bin/env bash
# The README's Slurm recipe, line for line, on a one-node Slurm started here on localhost: a
# library of generated files as a job array of three tasks (sbatch --array=1-3), then the shares'
# summaries joined with cat. Checks that every file was done exactly once and that the table has
# one header, and prints the wall time and files per hour. Needs root (the daemons); installs
# Slurm and MUNGE through scripts/deps.sh --bench-slurm; stops what it started at the end.
#
# Usage: bench/slurm/run.sh [FILES]       (default 24 files of 20 s each)
#   ORV_CLI=path uses that orv-cli instead of building one into build/release.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
FILES=${1:-24}
"$ROOT/scripts/deps.sh" --bench-slurm
source "$ROOT/bench/corpus.sh"
ORV_CLI=${ORV_CLI:-$(release_target "$ROOT/build/release" orv-cli)}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/orv-slurm.XXXXXX")
chmod 755 "$WORK"
STARTED=()
cleanup() {
  scontrol shutdown >/dev/null 2>&1 || true
  sleep 1
  for pid in "${STARTED[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A one-node cluster: this machine, all its cores and most of its memory, no accounting, no
# control groups (the job's processes are tracked through /proc).
NODE=$(hostname -s)
CPUS=$(nproc)
MEM_MB=$(awk '/MemTotal/ { print int($2 / 1024 * 0.8) }' /proc/meminfo)
mkdir -p "$WORK/state" "$WORK/spool"
export SLURM_CONF=$WORK/slurm.conf
cat >"$SLURM_CONF" <<CONF
ClusterName=orv-bench
SlurmctldHost=$NODE(127.0.0.1)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
StateSaveLocation=$WORK/state
SlurmdSpoolDir=$WORK/spool
SlurmctldPidFile=$WORK/slurmctld.pid
SlurmdPidFile=$WORK/slurmd.pid
SlurmctldLogFile=$WORK/slurmctld.log
SlurmdLogFile=$WORK/slurmd.log
ReturnToService=2
MpiDefault=none
NodeName=$NODE NodeAddr=127.0.0.1 CPUs=$CPUS RealMemory=$MEM_MB State=UNKNOWN
PartitionName=bench Nodes=$NODE Default=YES MaxTime=INFINITE State=UP
CONF

if ! pgrep -x munged >/dev/null; then
  mkdir -p /run/munge && chown munge:munge /run/munge 2>/dev/null || true
  runuser -u munge -- munged
  # The daemon's own id, from its pid file (the id seen at once may be that of a parent that forks).
  for _ in $(seq 50); do [ -s /run/munge/munged.pid ] && break; sleep 0.1; done
  sleep 0.2
  STARTED+=("$(cat /run/munge/munged.pid)")
fi
slurmctld -D -f "$SLURM_CONF" >/dev/null 2>&1 &
STARTED+=($!)
slurmd -D -f "$SLURM_CONF" >/dev/null 2>&1 &
STARTED+=($!)
for _ in $(seq 60); do
  sinfo -h -o %T 2>/dev/null | grep -qx idle && break
  sleep 1
done
sinfo -h -o %T | grep -qx idle || fail "the node did not come up: $(tail -5 "$WORK/slurmd.log")"

# The library, where the recipe's /music is.
LIB=$WORK/music
mkdir -p "$LIB" "$WORK/bin"
music 20 "$ORV_BENCH_DATA/music-20s.mp3"
for i in $(seq -w 1 "$FILES"); do cp "$ORV_BENCH_DATA/music-20s.mp3" "$LIB/track$i.mp3"; done
ln -s "$ORV_CLI" "$WORK/bin/orv-cli"
recipe=$(awk '/<!-- recipe: slurm -->/ {on=1; next} on && /^```sh/ {inside=1; next}
              inside && /^```/ {exit} inside {print}' "$ROOT/README.md")
[ -n "$recipe" ] || fail "no Slurm recipe in the README"
echo "${recipe//\/music/$LIB}" >"$WORK/orv-library.sh"
mkdir -p "$LIB/summaries"
joiner=$(awk '/<!-- recipe: parallel -->/ {on=1} on && /^cat / {print; exit}' "$ROOT/README.md")

cd "$WORK"
start=$(date +%s.%N)
PATH=$WORK/bin:$PATH sbatch --wait --output="$WORK/task-%a.out" "$WORK/orv-library.sh" >/dev/null ||
  fail "the array job failed: $(cat "$WORK"/task-*.out)"
wall=$(echo "$(date +%s.%N) - $start" | bc)
bash -c "${joiner//\/music/$LIB}"

table=$LIB/summary.csv
[ "$(grep -c '^file,' "$table")" = 1 ] || fail "not one header"
rows=$(tail -n +2 "$table" | tr -d '\r')
[ "$(echo "$rows" | grep -c ',done$')" = "$FILES" ] || fail "not $FILES done: $rows"
[ "$(echo "$rows" | cut -d, -f1 | sort -u | wc -l)" = "$FILES" ] || fail "a file twice"
echo "Slurm array of 3 tasks on $NODE ($CPUS CPUs): $FILES files of 20 s in $(printf %.1f "$wall") s," \
  "$(echo "$FILES * 3600 / $wall" | bc) files/h; every file once, one header"
for f in "$WORK"/task-*.out; do [ -s "$f" ] && { echo "$(basename "$f"):"; cat "$f"; }; done
