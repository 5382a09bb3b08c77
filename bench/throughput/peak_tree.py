#!/usr/bin/env python3
"""Runs a command and prints the peak of the resident memory of its whole process tree, summed
over the processes alive at each moment (sampled every 50 ms), in MB, on standard error's last line
as "peak_tree_mb N". The command's exit status is passed on.

Usage: peak_tree.py COMMAND [ARG...]
"""
import os
import subprocess
import sys
import time


def tree_rss_kb(root):
    children = {}
    rss = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{name}/statm") as f:
                pages = int(f.read().split()[1])
        except (OSError, IndexError, ValueError):
            continue
        pid = int(name)
        children.setdefault(int(fields[1]), []).append(pid)
        rss[pid] = pages * os.sysconf("SC_PAGE_SIZE") // 1024
    total, todo = 0, [root]
    while todo:
        pid = todo.pop()
        total += rss.get(pid, 0)
        todo.extend(children.get(pid, []))
    return total


def main():
    proc = subprocess.Popen(sys.argv[1:])
    peak = 0
    while proc.poll() is None:
        peak = max(peak, tree_rss_kb(proc.pid))
        time.sleep(0.05)
    print(f"peak_tree_mb {peak / 1024:.0f}", file=sys.stderr)
    return proc.returncode


if __name__ == "__main__":
    sys.exit(main())
