"""The monitor on a recording users know: the five minutes of electrocardiogram
(360 Hz) that scipy ships (scipy.misc.electrocardiogram).

Beats are located by their R peaks; a beat whose interval to the one before
differs from the median interval by more than 15 % is marked irregular (the
premature beats and the pauses after them; a rough reference, not a
cardiologist's annotation). The monitor is fitted on the stretches of at
least 8 s without an irregular beat (the first three fit, the others
calibrate), window 360 values (1 s), step 90 (0.25 s), asked rate 10^-3,
and watches the whole recording. The figure shows the signal with the
irregular beats and the score with its threshold and the alarms; the script
prints how many irregular beats fall in an alarmed window and how many
alarms have no irregular beat within them.

usage: PYTHONPATH=build-tests/python /usr/bin/python3 docs/validation/ecg_monitor.py [out.png]
"""

import os
import sys
import warnings

import numpy as np
from scipy.signal import find_peaks

import symdyn

FS = 360
WINDOW, STEP = 360, 90


def recording():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        from scipy.misc import electrocardiogram
        return electrocardiogram()


def beats(x):
    """R peaks, and whether each beat's interval to the one before is off
    the median by more than 15 %."""
    peaks, _ = find_peaks(x, height=0.8, distance=100)
    rr = np.diff(peaks)
    irregular = np.r_[False, np.abs(rr / np.median(rr) - 1) > 0.15]
    return peaks, irregular


def regular_stretches(peaks, irregular, n, least=8 * FS):
    """[start, end) of the stretches of at least `least` values between
    irregular beats (half a beat of margin on each side)."""
    bad = peaks[irregular]
    edges = np.r_[0, bad, n]
    out = []
    for a, b in zip(edges[:-1], edges[1:]):
        a, b = a + FS // 2, b - FS // 2
        if b - a >= least:
            out.append((a, b))
    return out


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "ecg_monitor.png")
    x = recording()
    peaks, irregular = beats(x)
    stretches = regular_stretches(peaks, irregular, len(x))
    nominal = [x[a:b] for a, b in stretches]
    # Fitting series first, calibration series last: alternate so both sides
    # come from the whole recording.
    order = [nominal[i] for i in range(0, len(nominal), 2)] + [nominal[i] for i in range(1, len(nominal), 2)]
    mon = symdyn.Monitor.fit(order, window=WINDOW, step=STEP, false_alarm_rate=1e-3, seed=1)
    w = mon.score_series(x)
    ends = w["end"]
    starts = ends - WINDOW
    bad_peaks = peaks[irregular]
    found = sum(bool(np.any((starts <= p) & (p < ends) & w["alarm"])) for p in bad_peaks)
    alarm_starts, alarm_ends = starts[w["alarm"]], ends[w["alarm"]]
    lonely = sum(not np.any((a <= bad_peaks) & (bad_peaks < b)) for a, b in zip(alarm_starts, alarm_ends))
    fired = np.bincount(w["fired"][w["alarm"]], minlength=4)
    print(f"nominal: {len(stretches)} stretches, {sum(b - a for a, b in stretches) / FS:.0f} s; "
          f"threshold {mon.threshold:.2f}, rate interval {mon.rate_interval[0]:.1e} to {mon.rate_interval[1]:.1e}")
    print(f"irregular beats in an alarmed window: {found} of {len(bad_peaks)}")
    print(f"alarmed windows: {int(w['alarm'].sum())} of {len(w)}, {lonely} without an irregular beat inside")
    print("terms that set the alarmed scores: " + ", ".join(f"{n} {c}" for n, c in zip(("dynamics", "lags", "level", "spread"), fired)))

    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    t = np.arange(len(x)) / FS
    fig, (a1, a2) = plt.subplots(2, 1, figsize=(10, 4.2), sharex=True, gridspec_kw={"height_ratios": [1.2, 1]})
    a1.plot(t, x, lw=0.3, color="#333333")
    for a, b in stretches:
        a1.axvspan(a / FS, b / FS, color="#2a7ab9", alpha=0.12, lw=0)
    a1.plot(bad_peaks / FS, x[bad_peaks] + 0.4, "v", ms=3, color="#c0392b", label="irregular beat (RR off by > 15 %)")
    a1.set_ylabel("ECG (mV)")
    a1.legend(loc="upper right", fontsize=7, frameon=False)
    a1.set_title("scipy's electrocardiogram: nominal stretches shaded, monitor fitted on them", fontsize=9)
    a2.plot(ends / FS, w["score"], lw=0.6, color="#2a7ab9", label="score")
    a2.axhline(mon.threshold, ls="--", lw=0.8, color="#c0392b", label="threshold (asked rate 10$^{-3}$)")
    a2.plot(ends[w["alarm"]] / FS, w["score"][w["alarm"]], ".", ms=2, color="#c0392b", label="alarm")
    a2.set_yscale("symlog", linthresh=10)
    a2.set_ylabel("score")
    a2.set_xlabel("time (s)")
    a2.legend(loc="upper right", fontsize=7, frameon=False, ncol=3)
    fig.tight_layout()
    fig.savefig(out, dpi=110)
    print("wrote " + out)


if __name__ == "__main__":
    main()
