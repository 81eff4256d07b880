"""Evidence for the condition monitor: known changes, every detector
calibrated the same way, detection delays, ROC AUCs and false-alarm rates.

Scenarios (fixed seeds, each source from its published definition):
  ar1-sign    AR(1) x_t = phi x_{t-1} + sqrt(1 - phi^2) e_t, phi 0.6 -> -0.6
              (N(0, 1) values before and after: only the dynamics change)
  even-golden the even process, then the golden mean process with its symbols
              swapped (same symbol frequencies 1/3, 2/3, same entropy rate
              2/3 bit)
  duffing     x'' + beta x' + x + x^3 = 22 cos(5t), fixed-step RK4 from rest,
              10 samples per forcing period with measurement noise of
              deviation 0.05, beta rising slowly from 0.10 to 0.35 (nominal:
              beta = 0.10)
  level       AR(1) phi = 0.6 with its level shifted by half a deviation

Detectors, all on windows of W = 200 values (or symbols), side by side:
  symdyn glr / excess-CE / state-dist   symdyn.Monitor with each score
  z-score       max(|z| of the window mean, |z| of its variance) against the
                fitting data's mean and variance
  histogram     likelihood ratio of the window's symbol histogram against the
                fitting data's (what a plain quantizer sees)
  markov-1/3    likelihood ratio of the window's transitions against a
                fixed-order Markov chain of order 1 / 3 on the same symbols
  iforest       sklearn IsolationForest on (mean, variance, lag-1
                autocorrelation) of each window

Nominal data: 200 000 values fit (model, chain, forest), the next 200 000
calibrate (1 000 windows: each threshold leaves at most floor(1e-3 * 1000) = 1
above it), and a fresh nominal series of 200 000 values gives the realized
false-alarm rate and the nominal side of the ROC. The changed series: 20
nominal windows, then the change; the delay is counted in windows from the
change to the end of the first alarm window (1 = the first window after it).

usage: PYTHONPATH=build/python python3 bench/monitor/evidence.py [scenario ...]
"""

import sys
import time

import numpy as np
from scipy.signal import lfilter
from sklearn.ensemble import IsolationForest
from sklearn.metrics import roc_auc_score

import symdyn

W = 200
RATE = 1e-3
FIT, CAL, FRESH = 200_000, 200_000, 200_000
BEFORE, AFTER = 20 * W, 60 * W


def ar1(n, phi, rng, level=0.0):
    e = rng.standard_normal(n + 1000)
    return lfilter([np.sqrt(1 - phi * phi)], [1, -phi], e)[1000:] + level


def pfsa_symbols(emission, transition, n, seed):
    return symdyn.PFSA(np.array(emission), np.array(transition)).generate(n, seed=seed).astype(float)


EVEN = ([[0.5, 0.5], [0.0, 1.0]], [[0, 1], [-1, 0]])           # 1s in even blocks
GOLDEN_SWAPPED = ([[0.5, 0.5], [0.0, 1.0]], [[1, 0], [-1, 0]])  # never two 0s in a row


def duffing(n, beta, rng, per_period=10, substeps=10, noise=0.05):
    """x sampled `per_period` times per forcing period, plus measurement
    noise of deviation `noise`; beta a number or an array of n values (slow
    drift). Fixed-step RK4 from rest (x = x' = 0, so every run reaches the
    same attractor), 200 periods of transient dropped."""
    period = 2 * np.pi / 5
    h = period / (per_period * substeps)
    skip = 200 * per_period
    betas = np.full(n + skip, beta, dtype=float) if np.ndim(beta) == 0 else np.r_[np.full(skip, beta[0]), beta]
    x, v, t = 0.0, 0.0, 0.0
    out = np.empty(n + skip)

    def f(t, x, v, b):
        return v, 22 * np.cos(5 * t) - b * v - x - x * x * x

    for i in range(n + skip):
        b = betas[i]
        for _ in range(substeps):
            k1x, k1v = f(t, x, v, b)
            k2x, k2v = f(t + h / 2, x + h / 2 * k1x, v + h / 2 * k1v, b)
            k3x, k3v = f(t + h / 2, x + h / 2 * k2x, v + h / 2 * k2v, b)
            k4x, k4v = f(t + h, x + h * k3x, v + h * k3v, b)
            x += h / 6 * (k1x + 2 * k2x + 2 * k3x + k4x)
            v += h / 6 * (k1v + 2 * k2v + 2 * k3v + k4v)
            t += h
        out[i] = x
    return out[skip:] + noise * rng.standard_normal(n)


def windows(x):
    n = len(x) // W
    return x[: n * W].reshape(n, W)


def threshold(scores):
    s = np.sort(scores)[::-1]
    return s[min(int(np.floor(RATE * len(s))), len(s) - 1)]


class Markov:
    """Fixed-order chain on symbols; a window's score is the likelihood ratio
    of its own transition frequencies against the chain's."""

    def __init__(self, order, symbols, k):
        self.order, self.k = order, k
        counts = np.zeros((k**order, k))
        ctx = self.contexts(symbols)
        np.add.at(counts, (ctx, symbols[order:]), 1)
        self.logp = np.log((counts + 0.5) / (counts + 0.5).sum(axis=1, keepdims=True))

    def contexts(self, s):
        c = np.zeros(len(s) - self.order, dtype=np.int64)
        for j in range(self.order):
            c = c * self.k + s[j : len(s) - self.order + j]
        return c

    def score(self, s):
        ctx, nxt = self.contexts(s), s[self.order :]
        n = np.zeros((self.k**self.order, self.k))
        np.add.at(n, (ctx, nxt), 1)
        nc = n.sum(axis=1, keepdims=True)
        with np.errstate(divide="ignore", invalid="ignore"):
            term = np.where(n > 0, n * (np.log(n / nc) - self.logp), 0.0)
        return 2 * term.sum()


def features(w):
    m = w.mean(axis=1)
    v = w.var(axis=1)
    c = w - m[:, None]
    ac = (c[:, 1:] * c[:, :-1]).mean(axis=1) / np.where(v > 0, v, 1)
    return np.c_[m, v, ac]


def detectors(nominal, partition, seed):
    """name -> (function(values of one stream) -> window scores, threshold or
    None to calibrate on the held-out nominal values). The monitors are
    fitted and calibrated by symdyn.Monitor.fit itself on the same split."""
    out = {}
    label = {"glr": "symdyn glr", "excess-cross-entropy": "symdyn excess-CE", "state-distance": "symdyn state-dist"}
    mons = {}
    for score in label:
        mons[score] = symdyn.Monitor.fit(nominal[: FIT + CAL], partition=partition, window=W, score=score,
                                         false_alarm_rate=RATE, seed=seed)
        out[label[score]] = (lambda x, mon=mons[score]: mon.score_series(x)["score"], mons[score].threshold)
    fit_values = nominal[:FIT]
    part = mons["glr"].partition
    mean, dev = mons["glr"].mean, mons["glr"].deviation

    def symbols(x):
        z = (x - mean) / dev if part.normalized else x
        return np.searchsorted(np.asarray(part.cuts), z, side="right")

    k = part.alphabet_size
    fs = symbols(fit_values)
    mu, var = fit_values.mean(), fit_values.var()
    out["z-score"] = (lambda x: np.maximum(
        np.abs(windows(x).mean(axis=1) - mu) / np.sqrt(var / W),
        np.abs(windows(x).var(axis=1) / var - 1) * np.sqrt(W / 2),
    ), None)
    p0 = np.bincount(fs, minlength=k) / len(fs)

    def hist(x):
        n = np.array([np.bincount(w, minlength=k) for w in windows(symbols(x))], dtype=float)
        with np.errstate(divide="ignore", invalid="ignore"):
            return 2 * np.where(n > 0, n * np.log(n / (W * p0)), 0.0).sum(axis=1)

    out["histogram"] = (hist, None)
    for order in (1, 3):
        chain = Markov(order, fs, k)
        out[f"markov-{order}"] = (lambda x, c=chain: np.array([c.score(w) for w in windows(symbols(x))]), None)
    forest = IsolationForest(random_state=seed).fit(features(windows(fit_values)))
    out["iforest"] = (lambda x: -forest.score_samples(features(windows(x))), None)
    return out


def evaluate(name, nominal, fresh, changed, change_at, partition=None, seed=1, drift=None):
    cal_values = nominal[FIT : FIT + CAL]
    rows = []
    for method, (score, t) in detectors(nominal, partition, seed).items():
        if t is None:
            t = threshold(score(cal_values))
        s_fresh = score(fresh)
        s_changed = score(changed)
        ends = (np.arange(len(s_changed)) + 1) * W
        after = ends > change_at
        first = np.flatnonzero(after & (s_changed > t))
        delay = (ends[first[0]] - change_at) // W if len(first) else None
        false_before = int((s_changed[~after] > t).sum())
        realized = float((s_fresh > t).mean())
        labels = np.r_[np.zeros(len(s_fresh)), np.ones(after.sum())]
        auc = roc_auc_score(labels, np.r_[s_fresh, s_changed[after]])
        row = dict(scenario=name, method=method, delay=delay, auc=auc, rate=realized, windows=len(s_fresh),
                   false_before=false_before)
        if drift is not None:
            row["beta"] = None if not len(first) else drift[ends[first[0]] - 1]
            if method == "symdyn glr":
                row["by_beta"] = [(b, float(np.median(s_changed[(drift[ends - 1] >= b) & (drift[ends - 1] < b + 0.05)])))
                                  for b in (0.10, 0.15, 0.20, 0.25, 0.30)]
                row["threshold"] = t
        rows.append(row)
    return rows


def main():
    started = time.time()
    rows = []
    only = sys.argv[1:]
    if not only or "ar1-sign" in only:
        rows += ar1_sign()
    if not only or "even-golden" in only:
        rows += even_golden()
    if not only or "duffing" in only:
        rows += duffing_drift()
    if not only or "level" in only:
        rows += level_shift()
    print_table(rows)
    print(f"\n{time.time() - started:.0f} s", file=sys.stderr)


def ar1_sign():
    # AR(1): the correlation changes sign, the values' distribution does not.
    rng = np.random.default_rng(101)
    nominal = ar1(FIT + CAL, 0.6, rng)
    fresh = ar1(FRESH, 0.6, rng)
    changed = np.r_[ar1(BEFORE, 0.6, rng), ar1(AFTER, -0.6, rng)]
    return evaluate("ar1-sign", nominal, fresh, changed, BEFORE)


def even_golden():
    # The even process, then the golden mean process with its symbols swapped.
    nominal = pfsa_symbols(*EVEN, FIT + CAL, 102)
    fresh = pfsa_symbols(*EVEN, FRESH, 103)
    changed = np.r_[pfsa_symbols(*EVEN, BEFORE, 104), pfsa_symbols(*GOLDEN_SWAPPED, AFTER, 105)]
    return evaluate("even-golden", nominal, fresh, changed, BEFORE, partition="D0N0[0.500000]")


def duffing_drift():
    # Duffing: beta 0.10 nominal, then a slow rise to 0.35 over 60 windows.
    rng = np.random.default_rng(106)
    nominal = duffing(FIT + CAL, 0.10, rng)
    fresh = duffing(FRESH, 0.10, rng)
    beta = np.r_[np.full(BEFORE, 0.10), np.linspace(0.10, 0.35, AFTER)]
    changed = duffing(BEFORE + AFTER, beta, rng)
    return evaluate("duffing", nominal, fresh, changed, BEFORE, drift=beta)


def level_shift():
    # A level shift of half a standard deviation.
    rng = np.random.default_rng(107)
    nominal = ar1(FIT + CAL, 0.6, rng)
    fresh = ar1(FRESH, 0.6, rng)
    changed = np.r_[ar1(BEFORE, 0.6, rng), ar1(AFTER, 0.6, rng, level=0.5)]
    return evaluate("level", nominal, fresh, changed, BEFORE)


def print_table(rows):
    print("| scenario | method | delay (windows) | ROC AUC | false alarms / window (fresh nominal) |")
    print("|---|---|---|---|---|")
    for r in rows:
        delay = "none" if r["delay"] is None else str(r["delay"])
        if "beta" in r:
            delay += "" if r["beta"] is None else f" (beta {r['beta']:.3f})"
        print(f"| {r['scenario']} | {r['method']} | {delay} | {r['auc']:.3f} | {r['rate']:.4f} ({round(r['rate'] * r['windows'])}/{r['windows']}) |")
    for r in rows:
        if "by_beta" in r:
            print(f"\nduffing, symdyn glr median score by beta (threshold {r['threshold']:.1f}): " +
                  ", ".join(f"{b:.2f}-{b + 0.05:.2f}: {s:.1f}" for b, s in r["by_beta"]))


if __name__ == "__main__":
    main()
