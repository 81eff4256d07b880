"""
The entropy rate of a heartbeat
===============================

An electrocardiogram (five minutes at 360 Hz, from scipy) symbolized with
three equal-frequency bins of its values, and the entropy rate of the symbols
estimated in windows of ten seconds: how unpredictable the signal's next
symbol is, beat after beat. Windows with artefacts or irregular beats stand
out from the steady rhythm.
"""

import warnings

import matplotlib.pyplot as plt
import numpy as np

import symdyn

with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)  # scipy.misc in scipy 1.10
    from scipy.misc import electrocardiogram

    ecg = electrocardiogram()  # millivolts, 360 samples per second
rate = 360
cuts = np.quantile(ecg, [1 / 3, 2 / 3])
partition = symdyn.Partition(cuts)
symbols = partition.apply(ecg)
print(partition.name, "->", np.bincount(symbols))

window = 10 * rate
starts = np.arange(0, len(symbols) - window + 1, window)
entropy = [symdyn.entropy_rate(symbols[s:s + window], 3) for s in starts]

fig, (top, bottom) = plt.subplots(2, 1, figsize=(8, 4.5), gridspec_kw={"height_ratios": [2, 1]})
t = np.arange(len(ecg)) / rate
top.plot(t[:6 * rate], ecg[:6 * rate], color="#333333", linewidth=0.8)
for c in cuts:
    top.axhline(c, color="#c0392b", linestyle="--", linewidth=1)
top.set_xlabel("time (s)")
top.set_ylabel("mV")
top.set_title("the first six seconds and the two cuts")
bottom.plot(starts / rate / 60, entropy, marker="o", color="#2e86c1")
bottom.set_xlabel("start of the 10 s window (min)")
bottom.set_ylabel("bits / symbol")
bottom.set_title("entropy rate of the symbols, window by window")
fig.tight_layout()
plt.show()
