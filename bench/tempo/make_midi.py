#!/usr/bin/env python3
"""Writes the tempo development set as General MIDI files, with the notated beat as the truth.

Usage: make_midi.py OUT_DIR
Writes OUT_DIR/NAME.mid for every clip and OUT_DIR/truth.tsv (name, style, beat BPM, metre).
Standard library only. Deterministic: every random choice comes from a generator seeded by the
clip's name, so the same clip is written the same way on every machine.

Each style is a band playing the idiom as a session player would: drums (General MIDI channel 10),
bass, chords and, in most, a melody; timing and velocity vary a little from note to note. The
beat is the one the score is written in: the quarter note in 2/4, 3/4 and 4/4, the dotted quarter
in 6/8 and 12/8.
"""

import random
import struct
import sys
from pathlib import Path

PPQ = 480
CLIP_SECONDS = 32.0  # rendered a little long, cut to the clip length afterwards

# General MIDI drum keys.
KICK, RIM, SNARE, CLAP, HAT, PEDAL, OPEN, CRASH, RIDE, TAMB = 36, 37, 38, 39, 42, 44, 46, 49, 51, 54
TOM_LO, TOM_MID, TOM_HI, SHAKER, TRIANGLE = 45, 47, 50, 70, 81
DRUMS = 9


def var_len(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append((n & 0x7F) | 0x80)
        n >>= 7
    return bytes(reversed(out))


class Song:
    """Notes in quarter-note units; written as one type-0 MIDI track."""

    def __init__(self, name, quarter_bpm, seed_text):
        self.name = name
        self.quarter_bpm = quarter_bpm
        self.rng = random.Random(seed_text)
        self.events = []  # (tick, order, bytes): note-offs (order 0) before note-ons at a tick
        self.programs = {}

    def program(self, channel, program):
        self.programs[channel] = program

    def note(self, channel, start_q, length_q, pitch, velocity, jitter_ms=8.0):
        # A player is a few milliseconds early or late, and never exactly as loud twice.
        jitter_q = self.rng.gauss(0.0, jitter_ms / 1000.0) * self.quarter_bpm / 60.0
        start = max(0, round((start_q + jitter_q) * PPQ))
        end = max(start + 1, round((start_q + jitter_q + length_q) * PPQ))
        vel = max(1, min(127, round(velocity + self.rng.gauss(0.0, 6.0))))
        pitch = max(0, min(127, pitch))
        self.events.append((start, 1, bytes([0x90 | channel, pitch, vel])))
        self.events.append((end, 0, bytes([0x80 | channel, pitch, 0])))

    def write(self, path):
        head = [(0, -2, b"\xff\x51\x03" + round(60e6 / self.quarter_bpm).to_bytes(3, "big"))]
        for ch, prog in sorted(self.programs.items()):
            head.append((0, -1, bytes([0xC0 | ch, prog])))
        track = bytearray()
        now = 0
        for tick, _, data in sorted(head + self.events, key=lambda e: (e[0], e[1])):
            track += var_len(tick - now) + data
            now = tick
        track += var_len(0) + b"\xff\x2f\x00"
        data = (b"MThd" + struct.pack(">IHHH", 6, 0, 1, PPQ) +
                b"MTrk" + struct.pack(">I", len(track)) + bytes(track))
        # Left alone when unchanged, so the audio rendered from it stays valid in the cache.
        if not path.exists() or path.read_bytes() != data:
            path.write_bytes(data)


# --- Harmony ------------------------------------------------------------------------------------

MAJOR = [0, 2, 4, 5, 7, 9, 11]
MINOR = [0, 2, 3, 5, 7, 8, 10]
PROGRESSIONS = {
    "major": [[1, 5, 6, 4], [1, 4, 5, 4], [1, 6, 4, 5], [1, 4, 1, 5], [2, 5, 1, 1]],
    "minor": [[1, 7, 6, 7], [1, 4, 5, 1], [1, 6, 3, 7], [1, 4, 7, 3]],
}


def triad(scale, degree, tonic):
    """Root pitch class offset and the three chord tones (semitones above the tonic)."""
    i = degree - 1
    return [tonic + scale[(i + k) % 7] + 12 * ((i + k) // 7) for k in (0, 2, 4)]


class Harmony:
    def __init__(self, rng, minor=None):
        self.minor = rng.random() < 0.4 if minor is None else minor
        self.scale = MINOR if self.minor else MAJOR
        self.tonic = rng.randrange(12)
        self.prog = rng.choice(PROGRESSIONS["minor" if self.minor else "major"])

    def chord(self, bar, per_bar=1, part=0):
        degree = self.prog[(bar * per_bar + part) % len(self.prog)]
        return triad(self.scale, degree, self.tonic)

    def scale_pitch(self, step, base):
        octave, i = divmod(step, 7)
        return base + self.tonic + self.scale[i] + 12 * octave


def voicing(chord, low=55):
    """The chord's tones placed just above `low`."""
    out = []
    for p in chord:
        q = p % 12
        while q < low:
            q += 12
        out.append(q)
    return sorted(out)


# --- Parts ---------------------------------------------------------------------------------------

def drum_bar(song, bar_q, step_q, parts, swing=0.0, jitter=6.0):
    """parts: {key: pattern}; 'X' accent, 'x' hit, 'o' ghost, '.' none. swing delays every
    second step by that share of a step."""
    levels = {"X": 112, "x": 88, "o": 42}
    for key, pattern in parts.items():
        for i, c in enumerate(pattern):
            if c in levels:
                t = bar_q + i * step_q + (swing * step_q if i % 2 else 0.0)
                song.note(DRUMS, t, step_q * 0.9, key, levels[c], jitter)


def rhythm_part(song, ch, bar_q, step_q, pattern, pitches, length_steps=None, vel=84, swing=0.0):
    """Plays `pitches` (a list: a chord, or one note) at each hit of a pattern string; a note lasts
    length_steps steps or until the next hit."""
    hits = [i for i, c in enumerate(pattern) if c not in ". "]
    for n, i in enumerate(hits):
        nxt = hits[n + 1] if n + 1 < len(hits) else len(pattern)
        steps = length_steps if length_steps else nxt - i
        accent = 14 if pattern[i] == "X" else 0
        t = bar_q + i * step_q + (swing * step_q if i % 2 else 0.0)
        for p in pitches:
            song.note(ch, t, steps * step_q * 0.95, p, vel + accent)


def melody(song, ch, harmony, bar_q, bar_steps, step_q, base, vel=86, density=0.5, state=None):
    """A stepwise line on the scale: notes start on strong steps more often than weak ones."""
    rng = song.rng
    state = state if state is not None else {"pos": 7}
    starts = []
    for i in range(bar_steps):
        strong = 1.0 if i % 4 == 0 else (0.6 if i % 2 == 0 else 0.25)
        if rng.random() < density * strong * 1.6:
            starts.append(i)
    if not starts:
        starts = [0]
    for n, i in enumerate(starts):
        nxt = starts[n + 1] if n + 1 < len(starts) else bar_steps
        state["pos"] = max(0, min(14, state["pos"] + rng.choice([-2, -1, -1, 0, 1, 1, 2, 3, -3])))
        song.note(ch, bar_q + i * step_q, (nxt - i) * step_q * 0.9,
                  harmony.scale_pitch(state["pos"], base), vel)
    return state


# --- Styles --------------------------------------------------------------------------------------
# Each takes (song, harmony, bars) and fills the song. Bars are 4/4 unless the style says.

def fill_bar(song, bar_q):
    """A tom fill over the last beat of a phrase."""
    for i, key in enumerate([TOM_HI, TOM_HI, TOM_MID, TOM_LO]):
        song.note(DRUMS, bar_q + 3.0 + 0.25 * i, 0.2, key, 96)


def rock(song, h, bars):
    song.program(0, 34); song.program(1, 29); song.program(2, 30)
    st = None
    for b in range(bars):
        q = 4.0 * b
        kick = "X.......X.x....." if b % 2 == 0 else "X.......X.....x."
        drum_bar(song, q, 0.25, {KICK: kick, SNARE: "....X.......X...", HAT: "x.x.x.x.x.x.x.x."})
        if b % 8 == 0:
            song.note(DRUMS, q, 1.0, CRASH, 100)
        if b % 4 == 3:
            fill_bar(song, q)
        c = h.chord(b)
        rhythm_part(song, 0, q, 0.25, "x.x.x.x.x.x.x.x.", [36 + c[0] % 12], vel=90)
        rhythm_part(song, 1, q, 0.25, "x.......x.......", [48 + c[0] % 12, 55 + c[0] % 12], vel=80)
        if b >= 2:
            st = melody(song, 2, h, q, 16, 0.25, 64, density=0.35, state=st)


def pop(song, h, bars):
    song.program(0, 33); song.program(1, 0); song.program(2, 52); song.program(3, 73)
    st = None
    for b in range(bars):
        q = 4.0 * b
        drum_bar(song, q, 0.25, {KICK: "X......x..x.....", SNARE: "....X.......X...",
                                 HAT: "xoxoxoxoxoxoxoxo", TAMB: "....x.......x..."})
        c = h.chord(b)
        rhythm_part(song, 0, q, 0.25, "x.....x.x.....x.", [36 + c[0] % 12], vel=88)
        rhythm_part(song, 1, q, 0.25, "x...x...x...x...", voicing(c, 57), vel=70)
        rhythm_part(song, 2, q, 1.0, "x...", voicing(c, 60), length_steps=4, vel=50)
        st = melody(song, 3, h, q, 16, 0.25, 72, density=0.3, state=st)


def hip_hop(song, h, bars):
    song.program(0, 38); song.program(1, 4); song.program(2, 11)
    for b in range(bars):
        q = 4.0 * b
        kick = "X.........X..x.." if b % 2 == 0 else "X......X..X....."
        drum_bar(song, q, 0.25, {KICK: kick, SNARE: "....X.......X...",
                                 HAT: "x.xox.x.x.xox.xo"}, swing=0.22)
        c = h.chord(b)
        rhythm_part(song, 0, q, 0.25, kick.replace("X", "x"), [36 + c[0] % 12], vel=96, swing=0.22)
        rhythm_part(song, 1, q, 0.25, "..x.......x.....", voicing(c, 60), length_steps=5, vel=64)
        if b % 2 == 1:
            rhythm_part(song, 2, q, 0.5, "x.x.x..x", [72 + c[2] % 12], length_steps=1, vel=60)


def funk(song, h, bars):
    song.program(0, 36); song.program(1, 7); song.program(2, 61)
    for b in range(bars):
        q = 4.0 * b
        drum_bar(song, q, 0.25, {KICK: "X.x.......X..x..", SNARE: "....X..o.o..X..o",
                                 HAT: "xoxoxoxoxoxoxoxo", OPEN: "..............x."})
        c = h.chord(b)
        r = 36 + c[0] % 12
        bass = "X..x..x.x.xX..x."
        pitches = [r, r + 12, r, r + 10, r + 7, r, r + 12, r]
        hits = [i for i, ch in enumerate(bass) if ch != "."]
        for n, i in enumerate(hits):
            song.note(0, q + 0.25 * i, 0.2, pitches[n % len(pitches)], 96 if bass[i] == "X" else 80)
        rhythm_part(song, 1, q, 0.25, ".x.x..x...x.x..x", voicing(c, 62), length_steps=1, vel=70)
        if b % 4 == 3:
            rhythm_part(song, 2, q, 0.25, "x..x..x.........", voicing(c, 67), length_steps=2, vel=90)


def house(song, h, bars):
    song.program(0, 39); song.program(1, 89); song.program(2, 81)
    for b in range(bars):
        q = 4.0 * b
        drum_bar(song, q, 0.25, {KICK: "X...X...X...X...", CLAP: "....x.......x...",
                                 OPEN: "..x...x...x...x.", HAT: "o.o.o.o.o.o.o.o."})
        c = h.chord(b)
        r = 36 + c[0] % 12
        rhythm_part(song, 0, q, 0.25, "..X...X...X...X.", [r], length_steps=2, vel=96)
        rhythm_part(song, 1, q, 1.0, "x...", voicing(c, 60), length_steps=4, vel=56)
        if b >= 4:
            rhythm_part(song, 2, q, 0.25, "...x..x....x..x.", voicing(c, 67), length_steps=1,
                        vel=70)


def reggae(song, h, bars):
    song.program(0, 33); song.program(1, 27); song.program(2, 16)
    for b in range(bars):
        q = 4.0 * b
        # One drop: kick and cross-stick together on the third beat only; swung eighths on the hat.
        drum_bar(song, q, 0.5, {KICK: "....X...", RIM: "....x...", HAT: "xoxoxoxo"}, swing=0.3)
        c = h.chord(b)
        r = 36 + c[0] % 12
        for t, p, l in [(0.5, r, 0.4), (1.0, r + 7, 0.9), (2.5, r + 12, 0.4), (3.0, r + 10, 0.4),
                        (3.5, r + 7, 0.4)]:
            song.note(0, q + t, l, p, 96)
        rhythm_part(song, 1, q, 1.0, ".x.x", voicing(c, 62), length_steps=0.3, vel=80)
        rhythm_part(song, 2, q, 0.5, ".x.x.x.x", voicing(c, 55), length_steps=0.5, vel=52,
                    swing=0.3)


def bossa(song, h, bars):
    song.program(0, 32); song.program(1, 24); song.program(2, 73)
    clave = ["x..x..x.", "..x..x.."]
    st = None
    for b in range(bars):
        q = 4.0 * b
        drum_bar(song, q, 0.5, {RIM: clave[b % 2], SHAKER: "xoxoxoxo", KICK: "x..xx..x"})
        c = h.chord(b)
        r = 36 + c[0] % 12
        for t, p in [(0.0, r), (1.5, r + 7), (2.0, r + 7), (3.5, r)]:
            song.note(0, q + t, 0.45 if t % 1 else 1.4, p, 88)
        comp = ["x.x..x.x", ".x..x.x."][b % 2]
        rhythm_part(song, 1, q, 0.5, comp, voicing(c + [c[0] + 11], 55), length_steps=1, vel=66)
        if b >= 2:
            st = melody(song, 2, h, q, 8, 0.5, 72, density=0.45, state=st)


def drum_and_bass(song, h, bars):
    song.program(0, 38); song.program(1, 89); song.program(2, 80)
    for b in range(bars):
        q = 4.0 * b
        kick = "X.........X....." if b % 4 != 3 else "X.........X..x.."
        drum_bar(song, q, 0.25, {KICK: kick, SNARE: "....X..o....X..o", HAT: "x.x.x.x.x.x.xox.",
                                 RIDE: "..x...x...x...x."})
        c = h.chord(b)
        r = 24 + c[0] % 12
        rhythm_part(song, 0, q, 0.25, "X.........x.....", [r], vel=100)
        if b % 2 == 0:
            rhythm_part(song, 1, q, 2.0, "x", voicing(c, 60), length_steps=4, vel=50)
        if b % 4 == 2:
            rhythm_part(song, 2, q, 0.5, "x..x..x.", [72 + c[0] % 12], length_steps=2, vel=66)


def half_time(song, h, bars):
    song.program(0, 33); song.program(1, 30); song.program(2, 48)
    for b in range(bars):
        q = 4.0 * b
        drum_bar(song, q, 0.25, {KICK: "X.....x...x.....", SNARE: "........X.......",
                                 HAT: "x.x.x.x.x.x.x.x."})
        c = h.chord(b)
        r = 36 + c[0] % 12
        rhythm_part(song, 0, q, 0.25, "x.....x...x.....", [r], vel=92)
        rhythm_part(song, 1, q, 0.5, "x...x.x.", [48 + c[0] % 12, 55 + c[0] % 12], vel=78)
        rhythm_part(song, 2, q, 4.0, "x", voicing(c, 60), length_steps=1, vel=46)


def waltz(song, h, bars):
    song.program(0, 58); song.program(1, 21); song.program(2, 40)
    st = None
    for b in range(bars):
        q = 3.0 * b
        c = h.chord(b)
        r = 36 + c[0] % 12
        song.note(0, q, 0.9, r if b % 2 == 0 else r + 7, 92)
        rhythm_part(song, 1, q, 1.0, ".xx", voicing(c, 60), length_steps=0.7, vel=64)
        if b % 4 != 3:
            song.note(DRUMS, q, 0.3, TRIANGLE, 40)
        st = melody(song, 2, h, q, 6, 0.5, 72, density=0.45, state=st)


def six_eight(song, h, bars):
    """6/8: six eighths a bar, the dotted quarter the beat."""
    song.program(0, 33); song.program(1, 25); song.program(2, 71)
    st = None
    for b in range(bars):
        q = 3.0 * b
        drum_bar(song, q, 0.5, {KICK: "X.....", SNARE: "...x..", HAT: "xoxxox"})
        c = h.chord(b)
        r = 36 + c[0] % 12
        song.note(0, q, 1.4, r, 90)
        song.note(0, q + 1.5, 1.4, r + 7, 80)
        v = voicing(c, 55)
        for i, p in enumerate([v[0], v[1], v[2], v[1] + 12, v[2], v[1]]):
            song.note(1, q + 0.5 * i, 0.5, p, 66 if i % 3 else 78)
        st = melody(song, 2, h, q, 6, 0.5, 72, density=0.4, state=st)


def slow_blues(song, h, bars):
    """12/8: four dotted-quarter beats of three eighths."""
    song.program(0, 32); song.program(1, 17); song.program(2, 0)
    twelve_bar = [1, 4, 1, 1, 4, 4, 1, 1, 5, 4, 1, 5]
    st = None
    for b in range(bars):
        q = 6.0 * b
        drum_bar(song, q, 0.5, {KICK: "x.....x.....", SNARE: "...X.....X..",
                                RIDE: "xxxxxxxxxxxx", PEDAL: "...x.....x.."})
        degree = twelve_bar[b % 12]
        root = h.tonic + MAJOR[degree - 1]
        for i, off in enumerate([0, 4, 7, 9]):
            song.note(0, q + 1.5 * i, 1.0, 36 + (root % 12) + off, 88)
            song.note(0, q + 1.5 * i + 1.0, 0.45, 36 + (root % 12) + off, 66)
        chord = [root, root + 4, root + 7, root + 10]
        rhythm_part(song, 1, q, 1.5, "xxxx", voicing(chord, 58), length_steps=0.9, vel=58)
        st = melody(song, 2, h, q, 12, 0.5, 72, density=0.3, state=st)


def strings(song, h, bars):
    """A string quartet: no drums, bowed notes, the cello on the beat."""
    for ch, prog in enumerate([42, 41, 40, 40]):
        song.program(ch, prog)
    st = None
    for b in range(bars):
        q = 4.0 * b
        c = h.chord(b, per_bar=2, part=0)
        c2 = h.chord(b, per_bar=2, part=1)
        r = 36 + c[0] % 12
        cello = ["x.x.x.x.", "x...x.x.", "x.x.x...", "x...x..."][b % 4]
        rhythm_part(song, 0, q, 0.5, cello[:4], [r], vel=78)
        rhythm_part(song, 0, q + 2.0, 0.5, cello[4:], [36 + c2[0] % 12], vel=74)
        rhythm_part(song, 1, q, 1.0, "x.x.", [voicing(c, 55)[1]], vel=62)
        rhythm_part(song, 2, q, 1.0, "x.xx", [voicing(c2, 62)[2]], vel=62)
        st = melody(song, 3, h, q, 8, 0.5, 74, density=0.4, state=st)


def piano(song, h, bars):
    """Solo piano: broken chords in the left hand, a melody in the right."""
    song.program(0, 0)
    st = None
    for b in range(bars):
        q = 4.0 * b
        c = h.chord(b)
        v = voicing(c, 48)
        lh = [v[0], v[2], v[1], v[2]] * 2
        for i, p in enumerate(lh):
            song.note(0, q + 0.5 * i, 0.5, p, 62 if i % 2 else 72)
        st = melody(song, 0, h, q, 8, 0.5, 72, vel=84, density=0.5, state=st)


def punk(song, h, bars):
    song.program(0, 34); song.program(1, 30)
    for b in range(bars):
        q = 4.0 * b
        drum_bar(song, q, 0.5, {KICK: "x.x.x.x.", SNARE: ".x.x.x.x", HAT: "xxxxxxxx"})
        if b % 4 == 0:
            song.note(DRUMS, q, 1.0, CRASH, 100)
        c = h.chord(b)
        r = c[0] % 12
        rhythm_part(song, 0, q, 0.5, "xxxxxxxx", [36 + r], vel=92)
        rhythm_part(song, 1, q, 0.5, "xxxxxxxx", [48 + r, 55 + r], length_steps=1, vel=84)


def disco(song, h, bars):
    song.program(0, 33); song.program(1, 28); song.program(2, 49)
    for b in range(bars):
        q = 4.0 * b
        drum_bar(song, q, 0.25, {KICK: "X...X...X...X...", SNARE: "....X.......X...",
                                 OPEN: "..x...x...x...x.", HAT: "x...x...x...x..."})
        c = h.chord(b)
        r = 36 + c[0] % 12
        # Octave bass: the root on the beat, its octave on the off-beat.
        rhythm_part(song, 0, q, 0.5, "x.x.x.x.", [r], length_steps=0.8, vel=88)
        rhythm_part(song, 0, q, 0.5, ".x.x.x.x", [r + 12], length_steps=0.8, vel=76)
        rhythm_part(song, 1, q, 0.25, "..x...x...x...x.", voicing(c, 64), length_steps=1, vel=62)
        rhythm_part(song, 2, q, 2.0, "xx", voicing(c, 67), length_steps=1, vel=52)


def swing(song, h, bars):
    song.program(0, 32); song.program(1, 0)
    for b in range(bars):
        q = 4.0 * b
        # Ride "ding, ding-a ding, ding-a" in triplets; hi-hat foot on 2 and 4.
        drum_bar(song, q, 1.0 / 3.0, {RIDE: "x..x.xx..x.x", PEDAL: "...x.....x..",
                                      KICK: "o.....o....."}, jitter=7)
        c = h.chord(b, per_bar=1)
        r = 36 + c[0] % 12
        walk = [r, r + 4, r + 7, r + 9] if b % 2 == 0 else [r + 12, r + 9, r + 7, r + 5]
        for i, p in enumerate(walk):
            song.note(0, q + i, 0.9, p, 84)
        # Charleston comping: on one and the swung "and" of two.
        for t in ([0.0, 1.0 + 2.0 / 3.0] if b % 2 == 0 else [1.0 + 2.0 / 3.0, 3.0]):
            for p in voicing(c + [c[0] + 10], 55):
                song.note(1, q + t, 0.4, p, 64)


def march(song, h, bars):
    """2/4 march: the quarter the beat."""
    song.program(0, 58); song.program(1, 56); song.program(2, 60)
    st = None
    for b in range(bars):
        q = 2.0 * b
        drum_bar(song, q, 0.25, {KICK: "X...x...", SNARE: "x.xxx.x.", CRASH: "....x..."})
        c = h.chord(b // 2, per_bar=1)
        r = 36 + c[0] % 12
        song.note(0, q, 0.5, r, 92)
        song.note(0, q + 1.0, 0.5, r + 7, 84)
        rhythm_part(song, 2, q, 0.5, ".x.x", voicing(c, 55), length_steps=1, vel=62)
        st = melody(song, 1, h, q, 4, 0.5, 72, density=0.6, state=st)


def arpeggio(song, h, bars):
    """Electronic with no drums: a sixteenth-note arpeggio over a pad and a bass on the beat."""
    song.program(0, 38); song.program(1, 81); song.program(2, 89)
    for b in range(bars):
        q = 4.0 * b
        c = h.chord(b)
        v = voicing(c, 60)
        seq = [v[0], v[1], v[2], v[1] + 12, v[2], v[1], v[0] + 12, v[2]]
        for i in range(16):
            song.note(1, q + 0.25 * i, 0.2, seq[i % 8], 80 if i % 4 == 0 else 62)
        rhythm_part(song, 0, q, 1.0, "xxxx", [36 + c[0] % 12], length_steps=0.8, vel=84)
        rhythm_part(song, 2, q, 4.0, "x", voicing(c, 55), length_steps=1, vel=44)


def dembow(song, h, bars):
    song.program(0, 38); song.program(1, 81); song.program(2, 89)
    for b in range(bars):
        q = 4.0 * b
        drum_bar(song, q, 0.25, {KICK: "X...X...X...X...", SNARE: "...x..x....x..x.",
                                 HAT: "x.x.x.x.x.x.x.x."})
        c = h.chord(b)
        rhythm_part(song, 0, q, 0.25, "x..x..x.x..x..x.", [36 + c[0] % 12], vel=92)
        rhythm_part(song, 2, q, 4.0, "x", voicing(c, 60), length_steps=1, vel=50)
        if b % 2:
            rhythm_part(song, 1, q, 0.25, "x..x..x...x.x...", [72 + c[1] % 12], length_steps=2,
                        vel=66)


def samba(song, h, bars):
    """2/4 samba written in 4/4 at the quarter: surdo on beats two and four, tamborim sixteenths."""
    song.program(0, 33); song.program(1, 24); song.program(2, 56)
    for b in range(bars):
        q = 4.0 * b
        drum_bar(song, q, 0.25, {KICK: "x...X...x...X...", SHAKER: "xoxxxoxxxoxxxoxx",
                                 RIM: "x.xx.x.x.xx.x.x.", TAMB: "..x...x...x...x."})
        c = h.chord(b)
        r = 36 + c[0] % 12
        for t, p in [(0.0, r), (0.75, r), (1.0, r + 7), (2.0, r), (2.75, r), (3.0, r + 7)]:
            song.note(0, q + t, 0.2 if t % 1 else 0.7, p, 88)
        rhythm_part(song, 1, q, 0.25, "x..x..x...x..x..", voicing(c, 58), length_steps=1, vel=62)


# name: (function, quarter notes per bar, metre, quarter notes per beat, beat tempi)
STYLES = {
    "rock": (rock, 4, "4/4", 1.0, [96, 126, 152]),
    "pop": (pop, 4, "4/4", 1.0, [84, 104, 118]),
    "hiphop": (hip_hop, 4, "4/4", 1.0, [84, 90, 97]),
    "funk": (funk, 4, "4/4", 1.0, [98, 106, 114]),
    "house": (house, 4, "4/4", 1.0, [118, 124, 128]),
    "reggae": (reggae, 4, "4/4", 1.0, [70, 76, 82]),
    "bossa": (bossa, 4, "4/4", 1.0, [128, 138, 146]),
    "dnb": (drum_and_bass, 4, "4/4", 1.0, [168, 174, 178]),
    "halftime": (half_time, 4, "4/4", 1.0, [136, 144, 152]),
    "waltz": (waltz, 3, "3/4", 1.0, [92, 132, 168]),
    "sixeight": (six_eight, 3, "6/8", 1.5, [56, 64, 74]),
    "blues128": (slow_blues, 6, "12/8", 1.5, [55, 62, 72]),
    "strings": (strings, 4, "4/4", 1.0, [66, 88, 112]),
    "piano": (piano, 4, "4/4", 1.0, [70, 96, 124]),
    "punk": (punk, 4, "4/4", 1.0, [180, 196, 210]),
    "disco": (disco, 4, "4/4", 1.0, [110, 116, 122]),
    "swing": (swing, 4, "4/4", 1.0, [112, 152, 196]),
    "march": (march, 2, "2/4", 1.0, [104, 112, 120]),
    "arpeggio": (arpeggio, 4, "4/4", 1.0, [100, 118, 136]),
    "dembow": (dembow, 4, "4/4", 1.0, [88, 94, 100]),
    "samba": (samba, 4, "4/4", 1.0, [92, 100, 108]),
}


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    rows = []
    for style, (fill, bar_q, metre, beat_q, tempi) in STYLES.items():
        for bpm in tempi:
            name = f"{style}-{bpm}"
            quarter_bpm = bpm * beat_q
            song = Song(name, quarter_bpm, name)
            harmony = Harmony(song.rng)
            bars = int(CLIP_SECONDS * quarter_bpm / 60.0 / bar_q) + 2
            fill(song, harmony, bars)
            song.write(out / f"{name}.mid")
            rows.append(f"{name}\t{style}\t{bpm}\t{metre}")
    (out / "truth.tsv").write_text("\n".join(rows) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
