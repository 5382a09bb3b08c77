#!/usr/bin/env python3
"""Mutation fuzzing of orv-cli on tiny audio files of every format it reads.

Makes one tiny seed per container and codec with the host ffmpeg, then runs the given orv-cli
(the ASan build is meant) on mutated copies, one file per run with a time limit, and sorts each
run into:
  ok        exit 0 and a JSON line whose numbers are all finite, five outputs on disk
  failed    exit 1 with an error named in the JSON line (a refused or damaged file)
  crash     a sanitizer report, a signal, or an exit status other than 0 and 1
  hang      the time limit passed
  wrong     exit 0 but a non-finite number, a missing output, or no JSON
Inputs behind crash, hang and wrong runs are kept in OUT/found/ for regression fixtures.

    tools/fuzz/fuzz.py ORV_CLI [--runs N] [--seed S] [--timeout SEC] [--out DIR]
"""
import argparse
import json
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile

SEEDS = [  # (file name, ffmpeg output arguments)
    ("s.wav", ["-c:a", "pcm_s16le"]),
    ("s24.wav", ["-c:a", "pcm_s24le"]),
    ("f.wav", ["-c:a", "pcm_f32le"]),
    ("s.flac", []),
    ("s.mp3", ["-b:a", "64k"]),
    ("s.ogg", ["-c:a", "libvorbis"]),
    ("s.opus", ["-c:a", "libopus"]),
    ("s.m4a", ["-c:a", "aac"]),
    ("s.aiff", []),
]


def make_seeds(folder):
    made = []
    for name, args in SEEDS:
        path = os.path.join(folder, name)
        cmd = ["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
               "sine=frequency=440:duration=0.6:sample_rate=22050",
               "-f", "lavfi", "-i", "anoisesrc=d=0.6:a=0.1:r=22050",
               "-filter_complex", "amix=inputs=2", "-ac", "2",
               "-metadata", "title=Seed", "-metadata", "lyrics=la la"] + args + [path]
        if subprocess.run(cmd).returncode == 0:
            made.append(path)
    return made


def mutate(data, rng):
    b = bytearray(data)
    for _ in range(rng.randint(1, 8)):
        op = rng.random()
        if not b:
            b.extend(rng.randbytes(16))
        at = rng.randrange(len(b))
        if op < 0.45:  # flip bits
            b[at] ^= 1 << rng.randrange(8)
        elif op < 0.65:  # interesting values over a 1/2/4-byte field
            width = rng.choice([1, 2, 4])
            value = rng.choice([0, 1, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF,
                                0x7FFFFFFF, 0x80000000, 0xFFFFFFFF])
            b[at:at + width] = value.to_bytes(4, "little")[:width]
        elif op < 0.8:  # drop a run
            del b[at:at + rng.randint(1, 64)]
        elif op < 0.9:  # repeat a run
            run = b[at:at + rng.randint(1, 64)]
            b[at:at] = run * rng.randint(1, 8)
        else:  # truncate
            del b[at:]
    return bytes(b)


def finite_numbers(obj):
    if isinstance(obj, float):
        return math.isfinite(obj)
    if isinstance(obj, dict):
        return all(finite_numbers(v) for v in obj.values())
    if isinstance(obj, list):
        return all(finite_numbers(v) for v in obj)
    return True


def judge(proc, timed_out):
    if timed_out:
        return "hang", "time limit"
    err = proc.stderr.decode("utf-8", "replace")
    if "Sanitizer" in err or "runtime error:" in err:
        return "crash", err[-2000:]
    if proc.returncode not in (0, 1):
        return "crash", "exit status %d\n%s" % (proc.returncode, err[-2000:])
    lines = proc.stdout.decode("utf-8", "replace").splitlines()
    if len(lines) != 1:
        return "wrong", "expected one JSON line, got %d" % len(lines)
    try:
        # Python reads NaN/Infinity; the tool must never print them.
        obj = json.loads(lines[0])
    except ValueError as e:
        return "wrong", "not JSON: %s" % e
    if not finite_numbers(obj) or "NaN" in lines[0] or "Infinity" in lines[0]:
        return "wrong", "a number that is not finite: " + lines[0][:500]
    if proc.returncode == 0:
        if not obj.get("ok") or len(obj.get("outputs", [])) != 5:
            return "wrong", "exit 0 without five outputs: " + lines[0][:500]
        if not all(os.path.isfile(p) for p in obj["outputs"]):
            return "wrong", "an output listed but missing"
        return "ok", ""
    if obj.get("ok") or not obj.get("error"):
        return "wrong", "exit 1 without an error: " + lines[0][:500]
    return "failed", ""


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawTextHelpFormatter)
    ap.add_argument("cli")
    ap.add_argument("--runs", type=int, default=2000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--timeout", type=float, default=60.0)
    ap.add_argument("--out", default="/tmp/orv-fuzz")
    a = ap.parse_args()

    rng = random.Random(a.seed)
    os.makedirs(os.path.join(a.out, "found"), exist_ok=True)
    seeds_dir = os.path.join(a.out, "seeds")
    os.makedirs(seeds_dir, exist_ok=True)
    seeds = make_seeds(seeds_dir)
    if not seeds:
        sys.exit("no seed could be made (is ffmpeg installed?)")
    blobs = {s: open(s, "rb").read() for s in seeds}
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen",
               ASAN_OPTIONS="detect_leaks=0:abort_on_error=0:allocator_may_return_null=0",
               UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1")
    counts = {}
    for i in range(a.runs):
        seed = rng.choice(seeds)
        ext = os.path.splitext(seed)[1]
        with tempfile.TemporaryDirectory(dir=a.out) as work:
            path = os.path.join(work, "m" + ext)
            with open(path, "wb") as f:
                f.write(mutate(blobs[seed], rng))
            timed_out = False
            try:
                proc = subprocess.run([a.cli, "--json", path], env=env, capture_output=True,
                                      timeout=a.timeout)
            except subprocess.TimeoutExpired as e:
                proc, timed_out = e, True
            verdict, why = judge(proc, timed_out)
            counts[verdict] = counts.get(verdict, 0) + 1
            if verdict in ("crash", "hang", "wrong"):
                keep = os.path.join(a.out, "found", "%s-%05d%s" % (verdict, i, ext))
                shutil.copy(path, keep)
                with open(keep + ".why.txt", "w") as f:
                    f.write(why)
                print("%s: %s (%s)" % (verdict, keep, why.splitlines()[0] if why else ""),
                      flush=True)
        if (i + 1) % 100 == 0:
            print("%d runs: %s" % (i + 1, counts), flush=True)
    print("done, %d runs: %s" % (a.runs, counts))
    sys.exit(1 if any(counts.get(k) for k in ("crash", "hang", "wrong")) else 0)


if __name__ == "__main__":
    main()
