"""Watch a series for a change of its dynamics.

Run from the repository root with the module on the path, e.g.
    PYTHONPATH=build/python /usr/bin/python3 examples/python/monitor.py

An AR(1) process x_t = 0.6 x_{t-1} + 0.8 e_t runs normally; then its
correlation turns to -0.6. The values keep their N(0, 1) distribution, so
their mean, variance and histogram do not move: only the dynamics change.
"""

import numpy as np

import symdyn
from symdyn.sklearn import PFSAAnomalyDetector


def ar1(n, phi, rng):
    x = np.empty(n)
    prev = 0.0
    for i, e in enumerate(rng.standard_normal(n)):
        prev = phi * prev + np.sqrt(1 - phi * phi) * e
        x[i] = prev
    return x


rng = np.random.default_rng(7)

# Fit: the first half of the nominal data gives the partition (3
# equal-frequency bins) and the model, the second half calibrates the
# threshold at one false alarm per 100 windows.
nominal = ar1(40_000, 0.6, rng)
monitor = symdyn.Monitor.fit(nominal, window=200, false_alarm_rate=0.01, seed=1)
print(monitor)
print(f"{monitor.model.num_states} states; {monitor.calibration_alarms} of "
      f"{monitor.calibration_windows} held-out windows above the threshold")

# Live: values arrive in chunks of any size; each call returns the windows
# it completed. The change comes after value 6000.
live = np.concatenate([ar1(6_000, 0.6, rng), ar1(4_000, -0.6, rng)])
print("mean and deviation before / after the change: "
      f"{live[:6000].mean():.2f} {live[:6000].std():.2f} / {live[6000:].mean():.2f} {live[6000:].std():.2f}")
windows = np.concatenate([monitor.update(chunk) for chunk in np.array_split(live, 37)])
first = windows[windows["alarm"]]["end"][0]
print(f"{len(windows)} windows, {windows['alarm'].sum()} alarms, the first ending at value {first}")

# The monitor file holds everything; `symdyn-monitor watch` reads the same file.
monitor.save("ar1.monitor")

# The same as a scikit-learn outlier detector over whole series (rows): 5
# windows per row, so a row is flagged by chance about 5 times as often as
# one window.
rows = np.vstack([ar1(1_000, 0.6, rng) for _ in range(40)])
det = PFSAAnomalyDetector(window=200, false_alarm_rate=0.01, random_state=0).fit(rows)
normal = np.vstack([ar1(1_000, 0.6, rng) for _ in range(20)])
changed = np.vstack([np.r_[ar1(500, 0.6, rng), ar1(500, -0.6, rng)] for _ in range(20)])
print(f"rows flagged: {(det.predict(normal) == -1).sum()} of 20 normal, {(det.predict(changed) == -1).sum()} of 20 changed")
print("window scores of a changed row:", np.round(det.score_windows(changed[0]), 1), "threshold", round(det.threshold_, 1))
