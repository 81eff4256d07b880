"""Window baselines an engineer writes in a few lines of numpy, scipy,
scikit-learn and statsmodels. Each fits on nominal values and scores windows
of W values side by side; a larger score is less normal. Each is calibrated
by the caller with the same threshold rule as the monitor.
"""

import numpy as np
from scipy import stats
from scipy.signal import lfilter
from sklearn.ensemble import IsolationForest
from statsmodels.tsa.ar_model import AutoReg


def windows(x, w):
    n = len(x) // w
    return np.asarray(x[: n * w], dtype=float).reshape(n, w)


def autocorrelation(win, lags):
    c = win - win.mean(axis=1, keepdims=True)
    v = (c * c).mean(axis=1)
    v = np.where(v > 0, v, 1.0)
    return np.stack([(c[:, k:] * c[:, :-k]).sum(axis=1) / (win.shape[1] * v) for k in lags], axis=1)


def band_powers(win, bands):
    taper = np.hanning(win.shape[1])
    c = (win - win.mean(axis=1, keepdims=True)) * taper
    p = np.abs(np.fft.rfft(c, axis=1)) ** 2
    edges = np.linspace(1, p.shape[1], bands + 1).astype(int)
    return np.log(np.stack([p[:, a:b].sum(axis=1) for a, b in zip(edges[:-1], edges[1:])], axis=1) + 1e-12)


class Mahalanobis:
    """Distance of a feature vector from the nominal windows' mean under
    their covariance (a small ridge keeps it invertible)."""

    def __init__(self, f):
        self.mean = f.mean(axis=0)
        cov = np.cov(f, rowvar=False) + 1e-6 * np.eye(f.shape[1])
        self.inv = np.linalg.inv(cov)

    def __call__(self, f):
        d = f - self.mean
        return np.einsum("ij,jk,ik->i", d, self.inv, d)


class Baseline:
    name = ""

    def __init__(self, w):
        self.w = w


class ZScore(Baseline):
    """max(|z| of the window mean, |z| of its log variance), z against the
    nominal windows' own spread (so correlation is accounted for)."""
    name = "z-score"

    def fit(self, x):
        win = windows(x, self.w)
        m, lv = win.mean(axis=1), np.log(win.var(axis=1))
        self.m = (m.mean(), m.std())
        self.v = (lv.mean(), lv.std())
        return self

    def parts(self, x):
        win = windows(x, self.w)
        return ((win.mean(axis=1) - self.m[0]) / self.m[1], (np.log(win.var(axis=1)) - self.v[0]) / self.v[1])

    def score(self, x):
        zm, zv = self.parts(x)
        return np.maximum(np.abs(zm), np.abs(zv))


def cusum(z, k=0.5):
    """Two-sided Page CUSUM of standardized values: max(S+, S-) after each."""
    hi = lo = 0.0
    out = np.empty(len(z))
    for i, v in enumerate(z):
        hi = max(0.0, hi + v - k)
        lo = max(0.0, lo - v - k)
        out[i] = max(hi, lo)
    return out


class CusumMean(ZScore):
    name = "CUSUM mean"

    def score(self, x):
        return cusum(self.parts(x)[0])


class CusumVariance(ZScore):
    name = "CUSUM variance"

    def score(self, x):
        return cusum(self.parts(x)[1])


class Histogram(Baseline):
    """Pearson's chi-square of the window's counts in 10 equal-frequency
    bins of the nominal values."""
    name = "histogram"

    def fit(self, x):
        self.cuts = np.quantile(x, np.arange(1, 10) / 10)
        return self

    def score(self, x):
        b = np.searchsorted(self.cuts, windows(x, self.w))
        n = np.stack([(b == k).sum(axis=1) for k in range(10)], axis=1)
        e = self.w / 10
        return ((n - e) ** 2 / e).sum(axis=1)


class Autocorrelation(Baseline):
    name = "autocorrelation"

    def fit(self, x):
        self.d = Mahalanobis(autocorrelation(windows(x, self.w), range(1, 11)))
        return self

    def score(self, x):
        return self.d(autocorrelation(windows(x, self.w), range(1, 11)))


class Periodogram(Baseline):
    """Log power in 10 equal-width frequency bands of the tapered window,
    Mahalanobis distance from the nominal windows."""
    name = "periodogram"

    def fit(self, x):
        self.d = Mahalanobis(band_powers(windows(x, self.w), 10))
        return self

    def score(self, x):
        return self.d(band_powers(windows(x, self.w), 10))


def window_features(win):
    c = win - win.mean(axis=1, keepdims=True)
    return np.c_[win.mean(axis=1), np.log(win.var(axis=1)), stats.skew(win, axis=1), stats.kurtosis(win, axis=1),
                 autocorrelation(win, range(1, 6)), band_powers(win, 4), np.abs(np.diff(c, axis=1)).mean(axis=1)]


class Forest(Baseline):
    name = "IsolationForest"

    def __init__(self, w, seed):
        super().__init__(w)
        self.seed = seed

    def fit(self, x):
        self.f = IsolationForest(n_estimators=200, random_state=self.seed).fit(window_features(windows(x, self.w)))
        return self

    def score(self, x):
        return -self.f.score_samples(window_features(windows(x, self.w)))


class ARResidual(Baseline):
    """AR(10) fitted by least squares; a window's one-step residuals r,
    standardized by the fit's deviation, scored by the Gaussian likelihood
    ratio of their own mean m and variance v: W (m^2 + v - 1 - ln v)."""
    name = "AR(10) residual"

    def fit(self, x):
        res = AutoReg(x, lags=10, trend="c").fit()
        self.const, self.coef = res.params[0], res.params[1:]
        self.sigma = np.sqrt(res.sigma2)
        return self

    def score(self, x):
        r = lfilter(np.r_[1.0, -self.coef], [1.0], x) - self.const
        r[:10] = 0.0
        win = windows(r / self.sigma, self.w)
        m = win.mean(axis=1)
        v = np.maximum(win.var(axis=1), 1e-12)
        return self.w * (m * m + v - 1 - np.log(v))


def all_baselines(w, seed):
    return [ZScore(w), CusumMean(w), CusumVariance(w), Histogram(w), Autocorrelation(w), Periodogram(w),
            Forest(w, seed), ARResidual(w)]
