#!/usr/bin/python3
"""Stop latency: from the request to stop (a signal to orv-cli; the window's close box, or SIGTERM,
to orv) to the end of the process, at moments of a job on a long file.

Usage: stop_latency.py ORV_CLI ORV FILE [FILE...]

Each moment starts a fresh process, waits that long after the job began, asks it to stop and
times how long the process takes to end. Afterwards it checks that no temporary file
(".orv-*.tmp") and no FFmpeg tool was left. Prints one line per run, then the worst per file.
RUNS (default 1) runs per moment; MOMENTS (default "0.5 2 5 10") the seconds into the job.
"""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "app"))
import close_x11_test as x11  # noqa: E402  the test's X server and window helpers

# Seconds after the start of the job: in decoding, in the analysis, in the report's tools.
MOMENTS = [float(m) for m in os.environ.get("MOMENTS", "0.5 2 5 10").split()]
RUNS = int(os.environ.get("RUNS", "1"))


def leftovers(folder):
    return [n for n in os.listdir(folder) if n.startswith(".orv-") and n.endswith(".tmp")]


def descendants(pid):
    found, todo = set(), [pid]
    while todo:
        p = todo.pop()
        try:
            for task in os.listdir(f"/proc/{p}/task"):
                with open(f"/proc/{p}/task/{task}/children") as f:
                    kids = [int(c) for c in f.read().split()]
                found.update(kids)
                todo.extend(kids)
        except FileNotFoundError:
            pass
    return found


def check_clean(folder, children):
    time.sleep(0.2)
    left = [c for c in children if x11.alive(c)]
    return ("" if not left else f" TOOLS LEFT {left}") + (
        "" if not leftovers(folder) else f" FILES LEFT {leftovers(folder)}")


def cli_run(cli, audio, moment):
    proc = subprocess.Popen([cli, audio], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(moment)
    children = descendants(proc.pid)
    asked = time.monotonic()
    proc.send_signal(15)
    proc.wait()
    took = time.monotonic() - asked
    return took, check_clean(os.path.dirname(audio), children)


def window_run(x, orv, audio, moment, how):
    env = dict(x.env, QT_QPA_PLATFORM="xcb")
    proc = subprocess.Popen([orv, audio], env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    window = x11.wait_for("no window", 60, lambda: x11.find_window(x, proc.pid))
    x.xdotool("mousemove", str(x11.SCREEN[0] - 1), str(x11.SCREEN[1] - 1))
    cx, cy = x11.wait_for("no Create button", 60, lambda: x11.create_button_centre(window))
    clicked = x11.click_create(x, proc, window, cx, cy)
    time.sleep(max(0.0, clicked + moment - time.monotonic()))
    children = descendants(proc.pid)
    asked = time.monotonic()
    if how == "close box":
        x11.send_delete_window(x, window)
    else:
        proc.send_signal(15)
    proc.wait()
    took = time.monotonic() - asked
    return took, check_clean(os.path.dirname(audio), children)


def main():
    if len(sys.argv) < 4:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    cli, orv, files = sys.argv[1], sys.argv[2], sys.argv[3:]
    x = x11.Xserver()
    worst = {}
    try:
        for audio in files:
            name = os.path.basename(audio)
            for moment in MOMENTS:
                for _ in range(RUNS):
                    for what in ("orv-cli SIGTERM", "window close box", "window SIGTERM"):
                        if what.startswith("orv-cli"):
                            took, note = cli_run(cli, audio, moment)
                        else:
                            took, note = window_run(x, orv, audio, moment, what[7:])
                        print(f"{name}: {what} {moment:4.1f} s into the job: "
                              f"stopped in {took:.3f} s{note}", flush=True)
                        key = (name, what)
                        worst[key] = max(worst.get(key, 0.0), took)
    finally:
        x.close()
    print()
    for (name, what), took in sorted(worst.items()):
        print(f"worst {name:24s} {what:18s} {took:.3f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
