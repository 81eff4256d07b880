"""The detection benchmark: seeded fault families (families.py), the monitor
beside eight window baselines (baselines.py), every detector fitted and
calibrated on the same nominal values by the same threshold rule.

Per family: a training stretch (the first half fits, the second half
calibrates, as Monitor.fit splits one series), a fresh nominal stretch
(false alarms counted), and a faulty stretch (BEFORE nominal windows, then
the fault). Reported per family and detector: the ROC AUC of the fault's
windows against the fresh nominal windows, the delay in windows from the
fault's start to the first alarm (1: the first window after it), and the
false alarms on the fresh nominal windows; then the pooled realized rate
with its 95 % interval.

usage: PYTHONPATH=build-tests/python /usr/bin/python3 bench/monitor/detection.py
           [--quick] [--families a,b,...] [--markdown]
"""

import argparse
import os
import sys
import time
import warnings

import numpy as np
from scipy import stats
from sklearn.metrics import roc_auc_score

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import baselines  # noqa: E402
from families import FAMILIES  # noqa: E402

import symdyn  # noqa: E402

W = 200
RATE = 1e-3


def threshold(scores):
    """The monitor's own rule on a baseline's held-out scores."""
    return symdyn.calibrate_threshold(np.asarray(scores, dtype=float), RATE).threshold


def evaluate(score, t, fresh, faulty, before_windows):
    s_fresh, s_faulty = score(fresh), score(faulty)
    after = s_faulty[before_windows:]
    first = np.flatnonzero(after > t)
    labels = np.r_[np.zeros(len(s_fresh)), np.ones(len(after))]
    return dict(auc=roc_auc_score(labels, np.r_[s_fresh, after]), delay=int(first[0]) + 1 if len(first) else None,
                false=int((s_fresh > t).sum()), fresh=len(s_fresh), early=int((s_faulty[:before_windows] > t).sum()))


def monitors(train, seed):
    """The monitor's named scores, each fitted by Monitor.fit itself."""
    out = {}
    for label, kw in MONITORS.items():
        mon = symdyn.Monitor.fit(train, window=W, false_alarm_rate=RATE, seed=seed, **kw)
        out[label] = (lambda x, m=mon: m.score_series(x)["score"], mon.threshold)
    return out


MONITORS = {
    "symdyn": {},
    "symdyn window": {"cusum_allowance": -1.0},
    "symdyn glr": {"score": "glr"},
}


def run_family(fam, sizes, seed):
    train, fresh, faulty = fam.stretches(*sizes)
    before_windows = sizes[2] // W
    half = (len(train) + 1) // 2
    rows = {}
    for label, (score, t) in monitors(train, seed).items():
        rows[label] = evaluate(score, t, fresh, faulty, before_windows)
    for b in baselines.all_baselines(W, seed):
        b.fit(train[:half])
        t = threshold(b.score(train[half:]))
        rows[b.name] = evaluate(b.score, t, fresh, faulty, before_windows)
    return rows


def rate_interval(k, n, level=0.95):
    """Clopper-Pearson interval of a rate from k events in n trials."""
    a = (1 - level) / 2
    lo = stats.beta.ppf(a, k, n - k + 1) if k > 0 else 0.0
    hi = stats.beta.ppf(1 - a, k + 1, n - k) if k < n else 1.0
    return lo, hi


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--quick", action="store_true", help="shorter stretches, for iterating")
    ap.add_argument("--families", default="", help="comma-separated family names")
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    warnings.simplefilter("ignore")
    if args.quick:
        sizes = (100_000, 300 * W, 10 * W, 80 * W)
    else:
        sizes = (200_000, 1000 * W, 20 * W, 200 * W)
    fams = [f for f in FAMILIES if not args.families or f.name in args.families.split(",")]
    started = time.time()
    results = {}
    for fam in fams:
        t0 = time.time()
        results[fam.name] = run_family(fam, sizes, args.seed)
        print(f"{fam.name}: {time.time() - t0:.0f} s", file=sys.stderr)
    report(fams, results)
    print(f"\n{time.time() - started:.0f} s", file=sys.stderr)


def report(fams, results):
    methods = list(next(iter(results.values())).keys())
    mons = [m for m in methods if m.startswith("symdyn")]
    base = [m for m in methods if not m.startswith("symdyn")]
    print("| family | kind | " + " | ".join(mons) + " | best baseline | delay (symdyn / best) | false alarms (symdyn) |")
    print("|---|---|" + "---|" * len(mons) + "---|---|---|")
    for fam in fams:
        r = results[fam.name]
        best = max(base, key=lambda m: r[m]["auc"])
        d = lambda m: "none" if r[m]["delay"] is None else str(r[m]["delay"])  # noqa: E731
        print(f"| {fam.name} | {fam.kind} | " + " | ".join(f"{r[m]['auc']:.3f}" for m in mons) +
              f" | {best} {r[best]['auc']:.3f} | {d(mons[0])} / {d(best)} | {r[mons[0]]['false']}/{r[mons[0]]['fresh']} |")
    print("\nAUC of every detector:")
    print("| family | " + " | ".join(methods) + " |")
    print("|---|" + "---|" * len(methods))
    for fam in fams:
        r = results[fam.name]
        print(f"| {fam.name} | " + " | ".join(f"{r[m]['auc']:.3f}" for m in methods) + " |")
    print("\nPooled false alarms on fresh nominal windows (asked rate %.0e):" % RATE)
    for m in methods:
        k = sum(results[f.name][m]["false"] for f in fams)
        n = sum(results[f.name][m]["fresh"] for f in fams)
        lo, hi = rate_interval(k, n)
        print(f"  {m}: {k}/{n} = {k / n:.2e} (95 % interval {lo:.1e} to {hi:.1e})")


if __name__ == "__main__":
    main()
