#!/usr/bin/env python3
"""Fits tempo_confidence's logistic model (src/dsp/tempo_confidence.cpp) on the tuned side of the
tempo development set and reports it on the held-out side.

Usage: fit_confidence.py CACHE_DIR FEATURES.tsv [--held]
  CACHE_DIR: run.sh's cache (truth, peers' answers, heldout.txt).
  FEATURES.tsv: tempo_probe's output over run.sh's files with ORV_TEMPO_SUPPORT=1.
  --held: also print each model's ROC area on the held-out side. Choose on the tuned side's
          cross-validated area first; look at the held-out side once per candidate.

Right means within 4 % of the notated beat (renders) or of the two-peer consensus (recorded music,
aubio's beats' median beside bpm-tools), as score.py pools them."""

import math
import random
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import score  # noqa: E402

COLUMNS = ("bpm clarity evidence confidence s_clarity family salience off_beat alternation "
           "octaves off_hits off_accent quarter_hits explained g_explained g_accent g_division "
           "g_score g2_score gh_score g2_explained gh_explained half_off_hits first p_clarity "
           "p_evidence p_z").split()

# Signs of a reading a metrical level off, each 0 where there is none.
DERIVED = {
    "doubled": lambda r: max(0.0, r["octaves"]) * (1 - r["off_beat"]) * (1 - r["alternation"]),
    "doubled_no_alternation": lambda r: max(0.0, r["octaves"]) * (1 - r["off_beat"]),
    "halved": lambda r: max(0.0, -r["octaves"]) * r["off_hits"],
}

CANDIDATES = {
    "doubled, halved": ["doubled", "halved"],
    "doubled without alternation, halved": ["doubled_no_alternation", "halved"],
    "family": ["family"],
    "family, salience, off_beat": ["family", "salience", "off_beat"],
}


def rows_of(cache, features):
    truth = {}
    for line in (cache / "midi" / "truth.tsv").read_text().splitlines():
        name, _, bpm, _ = line.split("\t")
        truth[name] = float(bpm)
    held = set((cache / "heldout.txt").read_text().splitlines())
    rows = []
    for line in features.read_text().splitlines():
        f, *v = line.split("\t")
        if len(v) < len(COLUMNS) or "/nonmusic/" in f:
            continue
        r = dict(zip(COLUMNS, map(float, v)))
        if not r["bpm"] > 0:
            continue
        if "/rendered/" in f:
            r["held"] = "/heldout/" in f
            want = truth[Path(f).stem]
        else:
            r["held"] = f in held
            want = score.consensus(score.aubio_median_of(cache, f), score.bpm_of(cache, f))
            if math.isnan(want):
                continue
        r["ok"] = score.acc1(r["bpm"], want)
        for k, fn in DERIVED.items():
            r[k] = fn(r)
        rows.append(r)
    return rows


def solve(a, b):
    n = len(b)
    m = [row[:] + [bi] for row, bi in zip(a, b)]
    for c in range(n):
        p = max(range(c, n), key=lambda i: abs(m[i][c]))
        m[c], m[p] = m[p], m[c]
        for i in range(n):
            if i != c:
                f = m[i][c] / m[c][c]
                for j in range(c, n + 1):
                    m[i][j] -= f * m[c][j]
    return [m[i][n] / m[i][i] for i in range(n)]


def fit(rows, keys, lam):
    """L2-regularised logistic regression (Newton) on standardised inputs; weights in raw units,
    intercept first."""
    mu = {k: sum(r[k] for r in rows) / len(rows) for k in keys}
    sd = {k: (sum((r[k] - mu[k]) ** 2 for r in rows) / len(rows)) ** 0.5 or 1.0 for k in keys}
    xs = [[1.0] + [(r[k] - mu[k]) / sd[k] for k in keys] for r in rows]
    ys = [1.0 if r["ok"] else 0.0 for r in rows]
    w = [0.0] * (len(keys) + 1)
    for _ in range(50):
        g = [lam * wi if i else 0.0 for i, wi in enumerate(w)]
        h = [[lam if i == j and i else 0.0 for j in range(len(w))] for i in range(len(w))]
        for x, y in zip(xs, ys):
            p = 1.0 / (1.0 + math.exp(-max(-30.0, min(30.0, sum(a * b for a, b in zip(w, x))))))
            for i in range(len(w)):
                g[i] += (p - y) * x[i]
                for j in range(len(w)):
                    h[i][j] += p * (1 - p) * x[i] * x[j]
        d = solve(h, g)
        w = [wi - di for wi, di in zip(w, d)]
        if max(map(abs, d)) < 1e-9:
            break
    return [w[0] - sum(w[i + 1] * mu[k] / sd[k] for i, k in enumerate(keys))] + [
        w[i + 1] / sd[k] for i, k in enumerate(keys)]


def predict(w, r, keys):
    return w[0] + sum(wi * r[k] for wi, k in zip(w[1:], keys))


def auc(rows, scores):
    return score.roc_auc(list(zip(scores, (r["ok"] for r in rows))))[0]


def cross_validated(rows, keys, lam, repeats=10):
    """The mean ROC area of out-of-fold predictions over stratified folds (one wrong reading or
    so in each), repeated over shuffles."""
    areas = []
    for rep in range(repeats):
        rnd = random.Random(rep)
        folds = {}
        for ok in (True, False):
            idx = [i for i, r in enumerate(rows) if r["ok"] == ok]
            rnd.shuffle(idx)
            for j, i in enumerate(idx):
                folds[i] = j % 7
        out = [0.0] * len(rows)
        for k in range(7):
            train = [r for i, r in enumerate(rows) if folds[i] != k]
            w = fit(train, keys, lam)
            for i, r in enumerate(rows):
                if folds[i] == k:
                    out[i] = predict(w, r, keys)
        areas.append(auc(rows, out))
    return sum(areas) / len(areas)


def main():
    cache, features = Path(sys.argv[1]), Path(sys.argv[2])
    rows = rows_of(cache, features)
    tuned = [r for r in rows if not r["held"]]
    held = [r for r in rows if r["held"]]
    print(f"tuned: {len(tuned)} readings, {sum(not r['ok'] for r in tuned)} wrong; held out: "
          f"{len(held)}, {sum(not r['ok'] for r in held)} wrong")
    print(f"the build's confidence: tuned {auc(tuned, [r['confidence'] for r in tuned]):.3f}" +
          (f", held out {auc(held, [r['confidence'] for r in held]):.3f}" if "--held" in sys.argv
           else ""))
    for name, keys in CANDIDATES.items():
        for lam in (0.25, 1.0, 4.0):
            w = fit(tuned, keys, lam)
            line = (f"{name:<40} lambda {lam:4.2f}  CV {cross_validated(tuned, keys, lam):.3f}  "
                    f"fit {auc(tuned, [predict(w, r, keys) for r in tuned]):.3f}")
            if "--held" in sys.argv:
                line += f"  held out {auc(held, [predict(w, r, keys) for r in held]):.3f}"
            print(line + "  weights " + " ".join(f"{x:.3f}" for x in w), flush=True)


if __name__ == "__main__":
    main()
