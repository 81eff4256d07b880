"""Time PFSAClassifier.predict on 1000 series x 3 classes x 1000 symbols.

Usage: PYTHONPATH=<build>/python /usr/bin/python3 python/bench/predict.py

Three sources of 3 symbols (random 6-state models, fixed seed) give series
whose values are their symbols plus small noise; the partition with cuts 0.5
and 1.5 gives the symbols back. The classifier is fitted on 40 series of 1000
values per class (not timed), then predict runs on 1000 new series of 1000
values; the best of 3 runs (wall-clock, and CPU time of all threads) is
printed with the inferred models' sizes. It uses
only what every version of the classifier has, so the same script times an
older build for comparison.
"""

import time

import numpy as np

import symdyn
from symdyn.sklearn import PFSAClassifier

SYMBOLS = 3
LENGTH = 1000
SERIES = 1000


def source(rng, states):
    emission = rng.uniform(0.05, 1.0, size=(states, SYMBOLS))
    emission /= emission.sum(axis=1, keepdims=True)
    transition = rng.integers(0, states, size=(states, SYMBOLS))
    return symdyn.PFSA(emission, transition)


def series(model, count, rng):
    return np.vstack(
        [model.generate(LENGTH, seed=int(s)) + 0.05 * rng.standard_normal(LENGTH) for s in rng.integers(1, 2**31, count)]
    )


def main():
    rng = np.random.default_rng(1)
    sources = [source(rng, 6) for _ in range(3)]
    X = np.vstack([series(m, 40, rng) for m in sources])
    y = np.repeat([0, 1, 2], 40)
    clf = PFSAClassifier(partition="D0N0[0.500000 1.500000]", random_state=0).fit(X, y)
    counts = [SERIES // 3, SERIES // 3, SERIES - 2 * (SERIES // 3)]
    X_new = np.vstack([series(m, n, rng) for m, n in zip(sources, counts)])
    y_new = np.repeat([0, 1, 2], counts)
    best = best_cpu = float("inf")
    for _ in range(3):
        start, start_cpu = time.perf_counter(), time.process_time()
        predicted = clf.predict(X_new)
        best = min(best, time.perf_counter() - start)
        best_cpu = min(best_cpu, time.process_time() - start_cpu)
    states = [m.num_states for m in clf.models_]
    print(
        f"predict: {SERIES} series x {len(states)} classes x {LENGTH} symbols, model states {states}: "
        f"{best * 1000:.1f} ms wall, {best_cpu * 1000:.1f} ms CPU "
        f"({best * 1e9 / (SERIES * len(states) * LENGTH):.1f} ns wall per symbol and class), "
        f"accuracy {np.mean(predicted == y_new):.3f}"
    )


if __name__ == "__main__":
    main()
