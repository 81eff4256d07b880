"""Fault families for the detection benchmark: seeded sources of nominal
values and of the same source with a fault.

Every family gives three stretches from one seed:
  train    nominal values the detectors fit and calibrate on
  fresh    a new nominal stretch (false alarms are counted here)
  faulty   `before` nominal values, then the fault from value `before` on

Kinds: value-only (the values' distribution changes, the dynamics barely),
dynamics-only (the values' distribution stays the same, N(0, 1) or the
source's own, only the dynamics change) and mixed/sparse (a fault present a
small part of the time, or growing from nothing).
"""

import numpy as np
from scipy.signal import lfilter

BURN = 2000


def ar_filter(a, rng, n, scale=1.0):
    """x_t = a_1 x_{t-1} + ... + e_t at unit stationary variance (times
    `scale`), from a burnt-in start."""
    a = np.asarray(a, dtype=float)
    den = np.r_[1.0, -a]
    impulse = lfilter([1.0], den, np.r_[1.0, np.zeros(4999)])
    sd = np.sqrt(np.sum(impulse**2))
    e = rng.standard_normal(n + BURN)
    return scale * lfilter([1.0], den, e)[BURN:] / sd


def ar1(phi, rng, n, scale=1.0):
    return ar_filter([phi], rng, n, scale)


def resonance(period, r, rng, n, scale=1.0):
    """AR(2) with poles r e^{+-2 pi i / period}: a noisy oscillation."""
    theta = 2 * np.pi / period
    return ar_filter([2 * r * np.cos(theta), -r * r], rng, n, scale)


def logistic(r, rng, n, noise=0.002):
    """The logistic map x <- r x (1 - x) with a tiny dynamic noise (so that
    rounding cannot settle it on a cycle); `r` a number or an array of n."""
    rs = np.broadcast_to(np.asarray(r, dtype=float), (n,))
    x = 0.3 + 0.4 * rng.random()
    out = np.empty(n)
    kicks = noise * rng.standard_normal(n + 500)
    for i in range(500):
        x = min(max(rs[0] * x * (1 - x) + kicks[i], 1e-9), 1 - 1e-9)
    for i in range(n):
        x = min(max(rs[i] * x * (1 - x) + kicks[500 + i], 1e-9), 1 - 1e-9)
        out[i] = x
    return out


def coupled(c, d, rng, n):
    """The first of two AR(1) processes that feed each other:
    x_t = 0.5 x_{t-1} + c y_{t-1} + e_t, y_t = 0.8 y_{t-1} + d x_{t-1} + f_t.
    Returned at unit variance (the variance of a long run)."""
    def run(m, rng):
        e = rng.standard_normal((m + BURN, 2))
        x = y = 0.0
        out = np.empty(m + BURN)
        for i in range(m + BURN):
            x, y = 0.5 * x + c * y + e[i, 0], 0.8 * y + d * x + e[i, 1]
            out[i] = x
        return out[BURN:]
    key = (c, d)
    if key not in _COUPLED_SD:
        _COUPLED_SD[key] = run(200_000, np.random.default_rng(12345)).std()
    return run(n, rng) / _COUPLED_SD[key]


_COUPLED_SD = {}


def phase_oscillation(period, harmonic, rng, n):
    """sin(phase) + harmonic * sin(2 phase + pi/3) + AR(1) noise, the phase
    drifting as a random walk around 2 pi / period per value; unit variance."""
    phase = np.cumsum(2 * np.pi / period + 0.05 * rng.standard_normal(n)) + rng.random() * 2 * np.pi
    x = np.sin(phase) + harmonic * np.sin(2 * phase + np.pi / 3) + 0.4 * ar1(0.5, rng, n)
    return x / np.sqrt(0.5 + 0.5 * harmonic**2 + 0.16)


class Family:
    """A nominal source and its fault. `nominal(rng, n)` gives n nominal
    values; `fault(rng, n)` gives n values with the fault present from the
    first (a growing fault grows over the n values)."""

    def __init__(self, name, kind, what, nominal, fault, seed):
        self.name, self.kind, self.what = name, kind, what
        self.nominal, self.fault, self.seed = nominal, fault, seed

    def stretches(self, train, fresh, before, after):
        rng = np.random.default_rng(self.seed)
        x_train = self.nominal(rng, train)
        x_fresh = self.nominal(rng, fresh)
        x_faulty = np.r_[self.nominal(rng, before), self.fault(rng, after)]
        return x_train, x_fresh, x_faulty


def _stuck(rng, n):
    # The sensor holds its last reading for runs of geometric length (mean
    # 40 values) about 10 % of the time.
    x = ar1(0.5, rng, n)
    i = 0
    while i < n:
        i += rng.geometric(1 / 360)
        length = rng.geometric(1 / 40)
        if 0 < i < n:
            x[i : i + length] = x[i - 1]
        i += length
    return x


def _bursts(rng, n):
    # 5 % of the time, bursts of 40 values of another oscillation (period 11
    # instead of 25) at the same variance.
    x = resonance(25, 0.97, rng, n)
    other = resonance(11, 0.97, rng, n)
    i = 0
    while i < n:
        i += rng.geometric(1 / 760)
        x[i : i + 40] = other[i : i + 40]
        i += 40
    return x


def _impulses(rng, n):
    # A bearing-like fault: every 37 values a ringing impulse, its amplitude
    # growing linearly from 0 to 1.2 deviations of the noise.
    x = ar1(0.5, rng, n)
    ring = np.exp(-np.arange(30) / 4.0) * np.sin(2 * np.pi * np.arange(30) / 6)
    for start in range(rng.integers(37), n - 30, 37):
        x[start : start + 30] += 1.2 * (start / n) * ring
    return x


def _mean_drift(rng, n):
    return ar1(0.6, rng, n) + np.linspace(0, 0.6, n)


FAMILIES = [
    # value-only
    Family("variance", "value", "AR(1) 0.4, deviation x1.12",
           lambda rng, n: ar1(0.4, rng, n), lambda rng, n: ar1(0.4, rng, n, 1.12), 9101),
    Family("mean-drift", "value", "AR(1) 0.6, level drifting 0 to 0.6 deviations",
           lambda rng, n: ar1(0.6, rng, n), _mean_drift, 9102),
    Family("saturation", "value", "oscillation (period 30), clipped at +1.0 deviation",
           lambda rng, n: resonance(30, 0.95, rng, n),
           lambda rng, n: np.minimum(resonance(30, 0.95, rng, n), 1.0), 9103),
    Family("stuck", "value", "AR(1) 0.5, readings held for runs (10 % of the time)",
           lambda rng, n: ar1(0.5, rng, n), _stuck, 9104),
    Family("added-noise", "value", "smooth oscillation (period 40) + white noise of deviation 0.35",
           lambda rng, n: resonance(40, 0.97, rng, n) + 0.1 * rng.standard_normal(n),
           lambda rng, n: resonance(40, 0.97, rng, n) + 0.1 * rng.standard_normal(n) + 0.35 * rng.standard_normal(n),
           9105),
    # dynamics-only (the values' distribution stays N(0, 1))
    Family("frequency", "dynamics", "noisy oscillation, period 25 to 23.8 (+5 %), same variance",
           lambda rng, n: resonance(25, 0.98, rng, n), lambda rng, n: resonance(25 / 1.05, 0.98, rng, n), 9106),
    Family("resonance", "dynamics", "AR(2) period 16, pole radius 0.95 to 0.90, same variance",
           lambda rng, n: resonance(16, 0.95, rng, n), lambda rng, n: resonance(16, 0.90, rng, n), 9107),
    Family("colour", "dynamics", "AR(1) 0.3 to 0.45, same variance",
           lambda rng, n: ar1(0.3, rng, n), lambda rng, n: ar1(0.45, rng, n), 9108),
    Family("chaotic-drift", "dynamics", "logistic map r 3.90 drifting to 3.86",
           lambda rng, n: logistic(3.90, rng, n), lambda rng, n: logistic(np.linspace(3.90, 3.86, n), rng, n), 9109),
    Family("coupling", "dynamics", "coupled AR(1) pair, feedback 0.3 to -0.3, same variance",
           lambda rng, n: coupled(0.3, 0.3, rng, n), lambda rng, n: coupled(0.3, -0.3, rng, n), 9110),
    Family("harmonic", "dynamics", "oscillation gains a second harmonic (0.3), same variance",
           lambda rng, n: phase_oscillation(20, 0.0, rng, n), lambda rng, n: phase_oscillation(20, 0.3, rng, n),
           9111),
    # mixed and sparse
    Family("bursts", "sparse", "bursts of another oscillation 5 % of the time",
           lambda rng, n: resonance(25, 0.97, rng, n), _bursts, 9112),
    Family("growing-impulses", "sparse", "impulse train on AR(1) noise, growing from 0",
           lambda rng, n: ar1(0.5, rng, n), _impulses, 9113),
]
