#!/usr/bin/env python3
"""Closing the window while a job runs ends the program at once and cleanly, through a real X server.

Usage: close_x11_test.py PATH_TO_ORV

For each case the real window program is started on a private Xvfb (with or without a window
manager), Create is clicked with a real pointer event (xdotool, XTEST), and after the case's delay
the window gets WM_DELETE_WINDOW the way a window manager sends it for a click on the close box (or
the process gets SIGTERM or SIGHUP, as at a logout). Some cases first run a whole job and close
during the second. The window must leave the screen at once, the program must end within a few
seconds (with status 0 after a close, by the signal itself after a signal, as the shell's tools do), the FFmpeg tools its job had started must be gone with it, and no temporary
file (".orv-*.tmp") may be left beside the audio. A close that Qt drops or defers keeps the window
open until a second close, which this test never sends.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from Xlib import X, Xatom, display, protocol

TITLE = "Orv Audio Visualizer"
# (window manager or None, how the program is told to end, which job of the program is running,
# seconds from the click on Create to the close). The first half second of a job is where a close
# was once seen to be lost; later moments fall in decoding, the analysis and the report's tools.
MOMENTS = [0.05, 0.1, 0.2, 0.4, 0.7, 1.0, 1.5, 2.5, 3.5, 5.0]
CASES = (
    [(None, "close", 1, m) for m in MOMENTS]
    + [(None, "close", 2, m) for m in MOMENTS]
    + [(None, "SIGTERM", 1, 0.3), (None, "SIGTERM", 2, 2.0), (None, "SIGHUP", 1, 1.0)]
    # Started under nohup: the hang-up stays ignored, and only the close box ends the program.
    + [(None, "ignored SIGHUP", 1, 0.5)]
    + [("openbox", "close", 1, 0.1), ("openbox", "close", 2, 0.3)]
)
WINDOW_WAIT_S = 30  # start-up of a sanitizer build on a busy machine
JOB_START_WAIT_S = 10
EXIT_WAIT_S = 10  # a close that works ends the program in well under a second
# Bounds checked, generous for a sanitizer build on a busy machine: the window leaves the screen at
# once, and the program, having stopped its job and removed its files, ends soon after.
HIDE_LIMIT_S = 1.0
EXIT_LIMIT_S = 3.0
FIRST_JOB_WAIT_S = 120
CHILD_WAIT_S = 2  # ended tools go at once; the loudness pass alone would run on for seconds
SCREEN = (1280, 800)
# Faces of the rounded buttons: normal and under the pointer.
BUTTON_GREYS = (0x1E, 0x2A)


def make_audio(folder):
    """A 12-minute sine plus noise, stereo FLAC: quick to encode, and a job on it still runs at the
    latest moment of CASES."""
    path = os.path.join(folder, "song.flac")
    subprocess.run(
        ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
         "-f", "lavfi", "-i", "sine=frequency=440:duration=720",
         "-f", "lavfi", "-i", "anoisesrc=duration=720:amplitude=0.1",
         "-filter_complex", "amix=inputs=2", "-ac", "2", path],
        check=True)
    return path


class Xserver:
    """A private Xvfb on the first free display, optionally with a window manager."""

    def __init__(self):
        read_end, write_end = os.pipe()
        w, h = SCREEN
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{w}x{h}x24",
             "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as f:
            while not number.endswith(b"\n"):
                chunk = f.read(1)
                if not chunk:
                    raise RuntimeError("Xvfb did not start")
                number += chunk
        self.name = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.name)
        self.display = display.Display(self.name)
        self.root = self.display.screen().root
        self.wm = None

    def start_wm(self, program):
        self.wm = subprocess.Popen([program], env=self.env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        check = self.display.intern_atom("_NET_SUPPORTING_WM_CHECK")
        deadline = time.monotonic() + 10
        while self.root.get_full_property(check, Xatom.WINDOW) is None:
            if time.monotonic() > deadline or self.wm.poll() is not None:
                raise RuntimeError(program + " did not start")
            time.sleep(0.05)

    def close(self):
        self.display.close()
        for proc in (self.wm, self.proc):
            if proc is not None and proc.poll() is None:
                proc.terminate()
                proc.wait()

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.env, check=True)


def find_window(x, pid):
    """The program's main window once it is mapped, else None."""
    net_wm_pid = x.display.intern_atom("_NET_WM_PID")

    def walk(w):
        try:
            owner = w.get_full_property(net_wm_pid, Xatom.CARDINAL)
            if owner is not None and owner.value[0] == pid and TITLE in str(w.get_wm_name()):
                if w.get_attributes().map_state == X.IsViewable:
                    return w
            for child in w.query_tree().children:
                found = walk(child)
                if found is not None:
                    return found
        except Exception:  # a window may vanish while the tree is walked
            pass
        return None

    return walk(x.root)


def button_runs(image, width, y):
    """Horizontal runs, at least 40 pixels long, of button-face grey in row y of a BGRX image."""
    runs, start, last = [], None, None
    base = y * width * 4
    for x in range(width):
        b, g, r = image[base + 4 * x], image[base + 4 * x + 1], image[base + 4 * x + 2]
        if b == g == r and b in BUTTON_GREYS:
            if start is None:
                start = x
            last = x
        elif start is not None and x - last > 3:  # a caption's glyphs break the face briefly
            runs.append((start, last))
            start = None
    if start is not None:
        runs.append((start, last))
    return [r for r in runs if r[1] - r[0] >= 40]


def create_button_centre(window):
    """Centre of Create: the first of the three buttons that share a row, or None before paint."""
    geometry = window.get_geometry()
    w, h = geometry.width, geometry.height
    image = window.get_image(0, 0, w, h, X.ZPixmap, 0xFFFFFFFF).data
    rows = [(y, runs[0]) for y in range(h) if len(runs := button_runs(image, w, y)) == 3]
    if not rows:
        return None
    top, bottom = rows[0][0], rows[-1][0]
    left, right = rows[len(rows) // 2][1]
    return (left + right) // 2, (top + bottom) // 2


def threads_of(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    return 0


def children_of(pid):
    found = set()
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/children") as f:
            found.update(int(p) for p in f.read().split())
    return found


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError):
        return False


def wait_for(what, seconds, probe):
    deadline = time.monotonic() + seconds
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(what)
        time.sleep(0.02)


def send_delete_window(x, window):
    protocols = x.display.intern_atom("WM_PROTOCOLS")
    delete = x.display.intern_atom("WM_DELETE_WINDOW")
    event = protocol.event.ClientMessage(window=window, client_type=protocols,
                                         data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(event, event_mask=X.NoEventMask)
    x.display.flush()


def mapped(window):
    try:
        return window.get_attributes().map_state == X.IsViewable
    except Exception:  # destroyed
        return False


def temp_files(folder):
    return sorted(n for n in os.listdir(folder) if n.startswith(".orv-") and n.endswith(".tmp"))


def click_create(x, proc, window, cx, cy):
    """Clicks Create and waits until the job's thread exists; returns the time of the click."""
    idle_threads = threads_of(proc.pid)
    x.xdotool("mousemove", "--window", str(window.id), str(cx), str(cy), "click", "1")
    clicked = time.monotonic()
    # Create starts the job's thread at once; without it the close below would prove nothing.
    wait_for("Create did not start a job", JOB_START_WAIT_S,
             lambda: threads_of(proc.pid) > idle_threads)
    return clicked


def run_case(x, orv, audio, how, job, delay):
    folder = os.path.dirname(audio)
    report = os.path.splitext(audio)[0] + ".txt"
    env = dict(x.env, QT_QPA_PLATFORM="xcb")
    ignore_hup = how == "ignored SIGHUP"
    proc = subprocess.Popen(
        [orv, audio], env=env, cwd=folder,
        preexec_fn=(lambda: signal.signal(signal.SIGHUP, signal.SIG_IGN)) if ignore_hup else None)
    children = set()
    try:
        window = wait_for("the window did not appear", WINDOW_WAIT_S,
                          lambda: find_window(x, proc.pid))
        # The pointer away from the buttons, so every face is the normal one when it is looked for.
        x.xdotool("mousemove", str(SCREEN[0] - 1), str(SCREEN[1] - 1))
        cx, cy = wait_for("no Create button was found", WINDOW_WAIT_S,
                          lambda: create_button_centre(window))
        if job == 2:
            before = os.stat(report).st_mtime_ns if os.path.exists(report) else 0
            click_create(x, proc, window, cx, cy)
            wait_for("the first job did not end", FIRST_JOB_WAIT_S,
                     lambda: os.path.exists(report) and os.stat(report).st_mtime_ns != before)
            x.xdotool("mousemove", str(SCREEN[0] - 1), str(SCREEN[1] - 1))
            # The buttons come back once the job's last event has run.
            wait_for("Create did not come back", WINDOW_WAIT_S,
                     lambda: create_button_centre(window))
        clicked = click_create(x, proc, window, cx, cy)
        time.sleep(max(0.0, clicked + delay - time.monotonic()))
        children = children_of(proc.pid)
        if ignore_hup:
            os.kill(proc.pid, signal.SIGHUP)
            time.sleep(1.0)
            if proc.poll() is not None or not mapped(window):
                raise AssertionError("a hang-up ignored at the start closed the window")
        if how in ("close", "ignored SIGHUP"):
            send_delete_window(x, window)
        else:
            os.kill(proc.pid, getattr(signal, how))
        closed = time.monotonic()
        wait_for(f"the window was still on the screen {EXIT_WAIT_S} s after the close",
                 EXIT_WAIT_S, lambda: not mapped(window))
        hidden = time.monotonic() - closed
        try:
            rc = proc.wait(timeout=EXIT_WAIT_S)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the program was still running {EXIT_WAIT_S} s after the close")
        took = time.monotonic() - closed
        # Popen gives a death by signal N as -N.
        expected = -getattr(signal, how) if how.startswith("SIG") else 0
        if rc != expected:
            raise AssertionError(f"exit status {rc}, not {expected}")
        deadline = time.monotonic() + CHILD_WAIT_S
        while any(alive(c) for c in children) and time.monotonic() < deadline:
            time.sleep(0.02)
        left = sorted(c for c in children if alive(c))
        if left:
            raise AssertionError(f"FFmpeg tools still running after the exit: {left}")
        leftovers = temp_files(folder)
        if leftovers:
            raise AssertionError(f"temporary files left: {leftovers}")
        if hidden > HIDE_LIMIT_S:
            raise AssertionError(f"the window took {hidden:.2f} s to leave the screen")
        if took > EXIT_LIMIT_S:
            raise AssertionError(f"the program took {took:.2f} s to end")
        return f"hidden in {hidden:.2f} s, exited in {took:.2f} s, {len(children)} tool(s) ended"
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        for c in children:
            if alive(c):
                try:
                    os.kill(c, 9)
                except ProcessLookupError:
                    pass
        # A failed case must not fail the next ones too.
        for name in temp_files(folder):
            os.remove(os.path.join(folder, name))


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    orv = os.path.abspath(sys.argv[1])
    passed = failed = skipped = 0
    with tempfile.TemporaryDirectory(prefix="orv-close-x11-") as folder:
        audio = make_audio(folder)
        for wm in (None, "openbox"):
            cases = [c for c in CASES if c[0] == wm]
            if wm is not None and shutil.which(wm) is None:
                print(f"skip: {wm} is not installed ({len(cases)} case(s))")
                skipped += len(cases)
                continue
            x = Xserver()
            try:
                if wm is not None:
                    x.start_wm(wm)
                for _, how, job, delay in cases:
                    label = (f"{wm or 'no window manager'}, {how} {delay:.2f} s after Create, "
                             f"job {job}")
                    try:
                        print(f"ok: {label}: {run_case(x, orv, audio, how, job, delay)}",
                              flush=True)
                        passed += 1
                    except AssertionError as e:
                        print(f"FAIL: {label}: {e}", flush=True)
                        failed += 1
            finally:
                x.close()
    print(f"{passed} passed, {failed} failed" + (f", {skipped} skipped" if skipped else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
