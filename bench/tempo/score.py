#!/usr/bin/env python3
"""Scores the tempo development set (see run.sh). Usage: score.py CACHE_DIR LABELS
LABELS: comma-separated result sets in CACHE_DIR/results/LABEL.tsv (file, tempo, clarity,
evidence); the last one is the build being judged."""

import math
import sys
from pathlib import Path

TOLERANCE = 0.04
FACTORS = (1.0, 2.0, 0.5, 3.0, 1.0 / 3.0)


def close(got, want):
    return want > 0 and got > 0 and abs(got / want - 1.0) <= TOLERANCE


def acc1(got, want):
    return close(got, want)


def acc2(got, want):
    return any(close(got, want * f) for f in FACTORS)


def listener(got, want):
    """At a level listeners tap: the notated beat, or its double where it is slow (below 80) or its
    half where it is fast (above 160), the octave choices tapping studies find most often for such
    tempi (McKinney & Moelants, "Ambiguity in tempo perception", J. New Music Research 35(4), 2006)."""
    return (close(got, want) or (want < 80 and close(got, 2 * want))
            or (want > 160 and close(got, want / 2)))


def roc_auc(scored):
    """The ROC area of a score for telling right (True) from wrong: the chance that a right
    reading scores above a wrong one, ties counting half. (pairs) -> (area, rights, wrongs)."""
    right = [c for c, ok in scored if ok]
    wrong = [c for c, ok in scored if not ok]
    if not right or not wrong:
        return float("nan"), len(right), len(wrong)
    won = sum((r > w) + 0.5 * (r == w) for r in right for w in wrong)
    return won / (len(right) * len(wrong)), len(right), len(wrong)


def consensus(a, b):
    """The two peers' common tempo where they agree within 4 %, else nan."""
    return 0.5 * (a + b) if close(a, b) else float("nan")


def relation(got, want):
    if not (got > 0):
        return "zero"
    for f, text in zip(FACTORS + (1.5, 2.0 / 3.0), ("ok", "x2", "x1/2", "x3", "x1/3", "x3/2", "x2/3")):
        if close(got, want * f):
            return text
    return "off"


def read_results(path):
    rows = {}
    for line in path.read_text().splitlines():
        f, *v = line.split("\t")
        rows[f] = [float(x) for x in v]
    return rows


def peer_of(cache, peer, f):
    """A peer's tempo of a file, as run.sh kept it in CACHE/PEER ("aubio", or "bpm-60-200" for
    bpm-tools over 60 to 200 BPM); nan when it gave none."""
    p = cache / peer / (f.replace("/", "_") + ".txt")
    try:
        return float(p.read_text().split()[0])
    except (OSError, ValueError, IndexError):
        return float("nan")


def aubio_of(cache, f):
    return peer_of(cache, "aubio", f)


def bpm_of(cache, f):
    return peer_of(cache, "bpm-60-200", f)


def aubio_beat_times(cache, f):
    """aubio's beats of a file, in seconds, as run.sh kept them; empty when it gave none."""
    p = cache / "aubio-beats" / (f.replace("/", "_") + ".txt")
    try:
        return [float(x) for x in p.read_text().split()]
    except (OSError, ValueError):
        return []


def aubio_beats_of(cache, f):
    """aubio's own beat period (60 s over its median beat interval) and how steady its beats are:
    the share of intervals within 10 % of that median. (nan, 0) without beats."""
    times = aubio_beat_times(cache, f)
    gaps = sorted(b - a for a, b in zip(times, times[1:]))
    if len(gaps) < 2:
        return float("nan"), 0.0
    mid = gaps[len(gaps) // 2]
    steady = sum(abs(g / mid - 1.0) <= 0.1 for g in gaps) / len(gaps)
    return 60.0 / mid, steady


def aubio_median_of(cache, f):
    """The median of aubio's beats' instantaneous tempos (60 s over each interval): the figure its
    command means to print (it names it median_bpm) where it prints their mean, which one skipped
    or doubled beat pulls off the beat's period. nan without two intervals."""
    times = aubio_beat_times(cache, f)
    bpms = sorted(60.0 / (b - a) for a, b in zip(times, times[1:]) if b > a)
    if len(bpms) < 2:
        return float("nan")
    mid = len(bpms) // 2
    return bpms[mid] if len(bpms) % 2 else 0.5 * (bpms[mid - 1] + bpms[mid])


def pct(n, d):
    return f"{100.0 * n / d:5.1f} %" if d else "   -  "


def quantiles(values):
    v = sorted(x for x in values if not math.isnan(x))
    if not v:
        return "-"
    q = lambda p: v[min(len(v) - 1, int(p * (len(v) - 1) + 0.5))]
    return f"n={len(v):3d} min={v[0]:.3f} p10={q(0.1):.3f} median={q(0.5):.3f} p90={q(0.9):.3f} max={v[-1]:.3f}"


def tempo_in(results, label, f):
    """The tempo a result set read for a file; nan when the file is not in it."""
    return results[label].get(f, [float("nan")])[0]


# (confidence, right) of every reading with a reference, by side ("tuned", "held out"): the
# confidence's ROC area over each whole side.
POOLED = {"tuned": [], "held out": []}


def report_rendered(side, rendered, truth, cache, labels, results):
    """Every clip of one soundfont's renders against its notated beat; returns the summary row."""
    judged = results[labels[-1]]
    head = "".join(f"{l:>14}" for l in labels)
    print(f"Rendered music, {side} soundfont ({len(rendered)} clips of 30 s): tempo read, and how "
          f"it relates to the truth")
    print(f"{'clip':<16}{'style':<10}{'metre':<6}{'truth':>6}{head}{'aubio':>14}")
    score = {l: [0, 0, 0] for l in labels + ["aubio"]}
    confidence = []
    for f in rendered:
        style, bpm, metre = truth[Path(f).stem]
        cells = ""
        for l in labels:
            got = tempo_in(results, l, f)
            score[l][0] += acc1(got, bpm)
            score[l][1] += acc2(got, bpm)
            score[l][2] += listener(got, bpm)
            cells += f"{got:7.1f} {relation(got, bpm):>6}"
        a = aubio_of(cache, f)
        score["aubio"][0] += acc1(a, bpm)
        score["aubio"][1] += acc2(a, bpm)
        score["aubio"][2] += listener(a, bpm)
        if len(judged[f]) > 3 and judged[f][0] > 0:
            confidence.append((judged[f][3], acc1(judged[f][0], bpm)))
        print(f"{Path(f).stem:<16}{style:<10}{metre:<6}{bpm:6.0f}{cells}{a:7.1f} {relation(a, bpm):>6}")
    n = len(rendered)
    print()
    print(f"{'':<16}{'Acc1':>10}{'Acc2':>10}{'listener':>10}")
    for l in labels + ["aubio"]:
        print(f"{l:<16}{pct(score[l][0], n):>10}{pct(score[l][1], n):>10}{pct(score[l][2], n):>10}")
    POOLED[side] += confidence
    auc = roc_auc(confidence)
    print(f"tempo_confidence, right (Acc1) against wrong: ROC area {auc[0]:.3f} "
          f"({auc[1]} right, {auc[2]} wrong)")
    print()
    print(f"Misses of {labels[-1]} (not within 4 % of the truth):")
    for f in rendered:
        style, bpm, _ = truth[Path(f).stem]
        got = judged[f][0]
        if not acc1(got, bpm):
            print(f"  {Path(f).name:<22} truth {bpm:6.1f} read {got:6.1f} ({relation(got, bpm)})"
                  f"  aubio {aubio_of(cache, f):6.1f}")
    print()
    l = labels[-1]
    return (f"rendered, {side} soundfont ({n})", score[l], n, score["aubio"], auc)


def report_recorded(title, recorded, unreadable, cache, labels, results):
    """Agreement of each result set with the peers on recorded music without notated truth."""
    head = "".join(f"{l:>14}" for l in labels)
    print()
    print(f"{title} ({len(recorded)} tracks): the tool beside aubio (no notated truth)")
    # aubio's tempo figure is not always the period of its own beats; where its beats are steady
    # (70 % of the intervals within 10 % of their median) their period is a firmer reference.
    steady_share = 0.7
    # Where aubio and bpm-tools agree (within 4 %, or at x2, x1/2, x3, x1/3 of each other), both
    # hear the same pulse: the tracks on which the tool is held to aubio.
    print(f"{'track':<44}{head}{'aubio':>8}{'bpm':>7}{'beats':>8}{'steady':>7}")
    agree = {l: [0, 0, 0, 0, 0, 0, 0] for l in labels}
    steady_n = 0
    peers_n = 0
    for f in recorded:
        a = aubio_of(cache, f)
        b = bpm_of(cache, f)
        peers = acc2(a, b)
        peers_n += peers
        period, steady = aubio_beats_of(cache, f)
        steady_n += steady >= steady_share
        cells = ""
        for l in labels:
            got = tempo_in(results, l, f)
            agree[l][0] += acc1(got, a)
            agree[l][1] += acc2(got, a)
            agree[l][2] += not (got > 0)
            if steady >= steady_share:
                agree[l][3] += acc1(got, period)
                agree[l][4] += acc2(got, period)
            if peers:
                agree[l][5] += acc1(got, a)
                agree[l][6] += acc2(got, a)
            cells += f"{got:7.1f} {relation(got, a):>6}"
        short = "/".join(Path(f).parts[-2:])[-43:]
        mark = "" if peers else "  (peers differ)"
        print(f"{short:<44}{cells}{a:8.1f}{b:7.1f}{period:8.1f}{steady:7.2f}{mark}")
    for f in unreadable:
        print(f"  (not readable by the tool, left out: {f})")
    print()
    print(f"{'':<16}{'Acc1 with aubio':>17}{'Acc2 with aubio':>17}{'read 0':>8}")
    for l in labels:
        g = agree[l]
        print(f"{l:<16}{pct(g[0], len(recorded)):>17}{pct(g[1], len(recorded)):>17}{g[2]:>8}")
    for l in labels:
        n = sum(acc2(tempo_in(results, l, f), bpm_of(cache, f)) for f in recorded)
        print(f"{l:<16} with bpm-tools (Acc2) {pct(n, len(recorded)).strip()}")
    print(f"Where aubio and bpm-tools agree ({peers_n} tracks), against aubio:")
    for l in labels:
        g = agree[l]
        print(f"{l:<16}{pct(g[5], peers_n):>17}{pct(g[6], peers_n):>17}")
    print(f"Where aubio's beats are steady ({steady_n} tracks), against their period:")
    for l in labels:
        g = agree[l]
        print(f"{l:<16}{pct(g[3], steady_n):>17}{pct(g[4], steady_n):>17}")
    # The same comparisons against the median of aubio's beats' tempos, the figure aubio's command
    # names median_bpm.
    medians = {f: aubio_median_of(cache, f) for f in recorded}
    agreeing = [f for f in recorded if acc2(medians[f], bpm_of(cache, f))]
    print(f"aubio as the median of its beats' tempos: with bpm-tools "
          f"{pct(len(agreeing), len(recorded)).strip()}; the tool against it, on all tracks and "
          f"where it agrees with bpm-tools ({len(agreeing)}):")
    for l in labels:
        all_n = sum(acc2(tempo_in(results, l, f), medians[f]) for f in recorded)
        peer_n = sum(acc2(tempo_in(results, l, f), medians[f]) for f in agreeing)
        print(f"{l:<16}{pct(all_n, len(recorded)):>17}{pct(peer_n, len(agreeing)):>17}  (Acc2)")
    # Two-peer consensus: tracks where aubio and bpm-tools agree within 4 %, held to their mean;
    # aubio read both as its printed figure and as the median of its beats' tempos (the printed
    # figure is their mean, which one skipped or doubled beat pulls off; see aubio_median_of).
    judged = results[labels[-1]]
    l = labels[-1]
    summary_row = None
    for name, aubio_read in (("beats' median", aubio_median_of), ("printed figure", aubio_of)):
        agreed = [(f, consensus(aubio_read(cache, f), bpm_of(cache, f))) for f in recorded]
        agreed = [(f, c) for f, c in agreed if not math.isnan(c)]
        print(f"Against the two-peer consensus (aubio's {name} and bpm-tools within 4 % of each "
              f"other, {len(agreed)} tracks): Acc1, Acc2")
        for label in labels:
            n1 = sum(acc1(tempo_in(results, label, f), c) for f, c in agreed)
            n2 = sum(acc2(tempo_in(results, label, f), c) for f, c in agreed)
            print(f"{label:<16}{pct(n1, len(agreed)):>17}{pct(n2, len(agreed)):>17}")
        print("  misses: " + ", ".join(f"{Path(f).stem} ({tempo_in(results, l, f):.1f} vs {c:.1f})"
                                       for f, c in agreed if not acc1(tempo_in(results, l, f), c)))
        scored = [(judged[f][3], acc1(judged[f][0], c)) for f, c in agreed
                  if len(judged[f]) > 3 and judged[f][0] > 0]
        if aubio_read is aubio_median_of:
            POOLED["held out" if title.startswith("Held-out") else "tuned"] += scored
        auc = roc_auc(scored)
        print(f"tempo_confidence, right (Acc1 with the consensus) against wrong: ROC area "
              f"{auc[0]:.3f} ({auc[1]} right, {auc[2]} wrong)")
        row = (f"{title.split(' (')[0].lower()}, aubio {name} ({len(agreed)} of {len(recorded)})",
               [sum(acc1(tempo_in(results, l, f), c) for f, c in agreed),
                sum(acc2(tempo_in(results, l, f), c) for f, c in agreed), float("nan")],
               len(agreed), None, auc)
        summary_row = summary_row or [row]
        if summary_row[0] is not row:
            summary_row.append(row)
    print("  misses where the two agree: " + ", ".join(
        f"{Path(f).stem} ({tempo_in(results, labels[-1], f):.1f} vs {medians[f]:.1f})"
        for f in agreeing if not acc2(tempo_in(results, labels[-1], f), medians[f])))
    return summary_row


def main():
    cache, labels = Path(sys.argv[1]), sys.argv[2].split(",")
    results = {l: read_results(cache / "results" / f"{l}.tsv") for l in labels}
    judged = results[labels[-1]]
    truth = {}
    for line in (cache / "midi" / "truth.tsv").read_text().splitlines():
        name, style, bpm, metre = line.split("\t")
        truth[name] = (style, float(bpm), metre)
    rendered = sorted((f for f in judged if "/rendered/" in f), key=lambda f: Path(f).stem)
    nonmusic = sorted(f for f in judged if "/nonmusic/" in f)
    # Tracks kept apart to check the estimator on music it was not tuned on (run.sh lists them).
    listed = cache / "heldout.txt"
    held = set(listed.read_text().splitlines()) if listed.exists() else set()
    split = lambda files: ([f for f in files if not math.isnan(judged[f][0])],
                           [f for f in files if math.isnan(judged[f][0])])
    recorded, unreadable = split(sorted(
        f for f in judged if f not in rendered and f not in nonmusic and f not in held))
    heldout, heldout_unreadable = split(sorted(f for f in judged if f in held))

    summary = []
    for side, folder in (("tuned", "/rendered/tuned/"), ("held out", "/rendered/heldout/")):
        clips = [f for f in rendered if folder in f]
        if clips:
            summary.append(report_rendered(side, clips, truth, cache, labels, results))

    summary += report_recorded("Recorded music (tuned on)", recorded, unreadable, cache, labels,
                               results)
    if heldout:
        summary += report_recorded("Held-out recorded music (never tuned on)", heldout,
                                   heldout_unreadable, cache, labels, results)

    print()
    print(f"No beat ({len(nonmusic)} signals): tempo read by {labels[-1]} (want 0)")
    for f in nonmusic:
        print(f"  {Path(f).stem:<22}{judged[f][0]:7.1f}  clarity {judged[f][1]:.3f}"
              f"  evidence {judged[f][2]:.3f}")
    print()
    print(f"Periodicity evidence of {labels[-1]} (the pulse decision reads it):")
    music = rendered + recorded + heldout
    print(f"  music    {quantiles(judged[f][2] for f in music)}")
    print(f"  no beat  {quantiles(judged[f][2] for f in nonmusic)}")
    print(f"Pulse clarity (the autocorrelation peak alone):")
    print(f"  music    {quantiles(judged[f][1] for f in music)}")
    print(f"  no beat  {quantiles(judged[f][1] for f in nonmusic)}")
    print()
    read = sum(judged[f][0] > 0 for f in nonmusic)
    print(f"Summary of {labels[-1]}: tuned side beside held-out side (no beat: {read} of "
          f"{len(nonmusic)} read a tempo)")
    print(f"{'set':<62}{'Acc1':>8}{'Acc2':>8}{'listen':>8}{'aubio Acc1/Acc2/listen':>24}{'conf AUC':>10}")
    for name, sc, n, peer, auc in summary:
        cells = "".join(f"{pct(v, n) if not math.isnan(v) else '   -  ':>8}" for v in sc)
        peer_cells = "/".join(pct(v, n).strip() for v in peer) if peer else "-"
        print(f"{name:<62}{cells}{peer_cells:>24}{auc[0]:>10.3f}")
    for side, scored in POOLED.items():
        auc = roc_auc(scored)
        print(f"tempo_confidence over the whole {side} side (renders, and recorded tracks with the "
              f"beats' median consensus): ROC area {auc[0]:.3f} ({auc[1]} right, {auc[2]} wrong)")


if __name__ == "__main__":
    main()
