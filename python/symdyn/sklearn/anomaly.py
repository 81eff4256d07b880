"""PFSAAnomalyDetector: windows of a series scored against a model of normal behaviour.

A series with a window above the threshold is an outlier.
"""

import numpy as np
from sklearn.base import BaseEstimator, OutlierMixin
from sklearn.utils.validation import check_array, check_is_fitted

import symdyn

from ._common import MoreTagsMixin, _named, check_features, check_parameters, seeds_from


class PFSAAnomalyDetector(MoreTagsMixin, OutlierMixin, BaseEstimator):
    """Condition monitoring as a scikit-learn outlier detector.

    ``fit`` takes nominal series, one per row, and builds a
    ``symdyn.Monitor``: the partition (the given one, or ``alphabet_size``
    equal-frequency bins of the normalized values), a PFSA inferred from the
    first half of the rows, and a threshold calibrated on the other rows'
    window scores at ``false_alarm_rate`` false alarms per window. A series
    is scored window by window (``score_windows``); its ``score_samples`` is
    minus its largest window score (higher is more normal), and it is an
    outlier (``predict`` -1) when a window scores above ``threshold_``.

    Rows shorter than ``window`` are scored in windows as long as the rows
    (``window_``).

    Parameters
    ----------
    partition : symdyn.Partition, str or None, default None
        A partition (or candidate name); None for equal-frequency bins.
    alphabet_size : int, default 3
        Symbols of the equal-frequency partition (2..256).
    window : int, default 200
        Symbols per window.
    step : int or None, default None
        Symbols between window ends; None for the window (no overlap).
    false_alarm_rate : float, default 1e-3
        False alarms per window allowed on held-out nominal rows, in (0, 1).
    random_state : int, RandomState or None, default None
        Seeds the inference.

    Attributes
    ----------
    monitor_ : symdyn.Monitor
        The monitor fitted to the nominal rows.
    threshold_ : float
        A window scoring above it alarms.
    offset_ : float
        ``-threshold_``: ``decision_function = score_samples - offset_``.
    model_ : symdyn.PFSA
        The model of normal behaviour.
    partition_ : symdyn.Partition
        The partition the series are read with.
    window_ : int
        Symbols per window: ``window``, or the rows' length when shorter.
    step_ : int
        Symbols between window ends.
    realized_rate_ : float
        Share of held-out nominal windows above the threshold.
    n_features_in_ : int
        Length of the training rows.

    Examples
    --------
    Nominal rows are an AR(1) process of coefficient 0.9; a new row changes
    the coefficient to -0.9 halfway.

    >>> from symdyn.sklearn import PFSAAnomalyDetector
    >>> def ar1(a, n, rng):
    ...     x = np.zeros(n)
    ...     for t in range(1, n):
    ...         x[t] = a * x[t - 1] + rng.normal()
    ...     return x
    >>> rng = np.random.default_rng(0)
    >>> nominal_rows = np.array([ar1(0.9, 2000, rng) for _ in range(16)])
    >>> det = PFSAAnomalyDetector(window=200, random_state=0).fit(nominal_rows)
    >>> changed = np.concatenate([ar1(0.9, 1000, rng), ar1(-0.9, 1000, rng)])
    >>> new_rows = np.array([ar1(0.9, 2000, rng), changed])
    >>> det.predict(new_rows)          # +1 normal, -1 a change somewhere
    array([ 1, -1])
    >>> det.score_windows(changed).round()  # where it happened, building up
    array([  1.,   2.,   2.,   2.,   2.,  29.,  59.,  86., 118., 149.])
    """

    _parameter_constraints = {
        "partition": [None, str, symdyn.Partition],
        # The monitor's settings: its own check, in the words of symdyn-monitor fit.
        "alphabet_size": "no_validation",
        "window": "no_validation",
        "step": "no_validation",
        "false_alarm_rate": "no_validation",
        "random_state": ["random_state"],
    }

    def __init__(
        self,
        partition=None,
        alphabet_size=3,
        window=200,
        step=None,
        false_alarm_rate=1e-3,
        random_state=None,
    ):
        self.partition = partition
        self.alphabet_size = alphabet_size
        self.window = window
        self.step = step
        self.false_alarm_rate = false_alarm_rate
        self.random_state = random_state

    def fit(self, X, y=None):
        """Build the monitor from nominal rows.

        The first half of the rows fits the model, the rest calibrate the
        threshold (``symdyn.Monitor.fit``).

        Parameters
        ----------
        X : array_like of float, shape (n_samples, n_features)
            At least two nominal series of equal length, one per row.
        y : None
            Ignored.

        Returns
        -------
        PFSAAnomalyDetector
            The estimator itself.

        Raises
        ------
        ValueError
            For fewer than two rows, ragged or non-finite rows, a parameter
            out of range, or data the monitor cannot fit.
        """
        check_parameters(self)
        # The settings checked as Monitor.fit and symdyn-monitor fit check them.
        symdyn._core._check_monitor_settings(
            alphabet_size=self.alphabet_size,
            window=self.window,
            step=self.step,
            false_alarm_rate=self.false_alarm_rate,
            with_partition=self.partition is not None,
        )
        X = _named(lambda: check_array(X, dtype=np.float64, ensure_min_features=2, input_name="X"), "X")
        if X.shape[0] < 2:
            raise ValueError(
                f"X: {X.shape[0]} sample given; at least 2 series are needed (the first half fits, the rest calibrates)"
            )
        rate = self.false_alarm_rate
        self.window_ = int(min(self.window, X.shape[1]))
        self.step_ = int(self.step) if self.step is not None else self.window_
        (seed,) = seeds_from(self.random_state, 1)
        self.monitor_ = symdyn.Monitor.fit(
            X,
            partition=self.partition,
            alphabet_size=int(self.alphabet_size),
            window=self.window_,
            step=self.step_,
            false_alarm_rate=rate,
            seed=seed,
        )
        self.threshold_ = self.monitor_.threshold
        self.offset_ = -self.threshold_
        self.model_ = self.monitor_.model
        self.partition_ = self.monitor_.partition
        self.realized_rate_ = self.monitor_.calibration_alarms / self.monitor_.calibration_windows
        self.n_features_in_ = X.shape[1]
        return self

    def score_windows(self, x):
        """The score of every window of one series, in order.

        Parameters
        ----------
        x : array_like of float, 1-D
            One series, of any length.

        Returns
        -------
        ndarray of float
        """
        check_is_fitted(self)
        x = _named(lambda: check_array(np.asarray(x, dtype=np.float64).reshape(1, -1), input_name="x"), "x")[0]
        return self.monitor_.score_series(x)["score"]

    def score_samples(self, X):
        """Minus the largest window score of each row: higher is more normal.

        Parameters
        ----------
        X : array_like of float, shape (n_samples, n_features)

        Returns
        -------
        ndarray of float, shape (n_samples,)
            0 for a row that completes no window (the partition's
            preparation left it too short).
        """
        check_is_fitted(self)
        X = check_features(self, X)
        out = np.empty(X.shape[0])
        for i, row in enumerate(X):
            scores = self.monitor_.score_series(row)["score"]
            out[i] = -scores.max() if len(scores) else 0.0
        return out

    def decision_function(self, X):
        """``score_samples(X) - offset_``: negative where a window is above the threshold.

        Parameters
        ----------
        X : array_like of float, shape (n_samples, n_features)

        Returns
        -------
        ndarray of float, shape (n_samples,)
        """
        return self.score_samples(X) - self.offset_

    def predict(self, X):
        """+1 for a row whose every window stays at or under the threshold, -1 for one with an alarm.

        Parameters
        ----------
        X : array_like of float, shape (n_samples, n_features)

        Returns
        -------
        ndarray of int, shape (n_samples,)
        """
        return np.where(self.decision_function(X) >= 0, 1, -1)

    def _more_tags(self):
        xfail = {
            "check_outliers_train": CALIBRATED_ON_NOMINAL,
            "check_outliers_fit_predict": CALIBRATED_ON_NOMINAL,
            "check_estimators_nan_inf": TOO_FEW_WINDOWS,
            "check_classifier_data_not_an_array": TOO_FEW_WINDOWS,
        }
        if self.partition is None:
            xfail["check_estimators_dtypes"] = FEW_DISTINCT_VALUES
        return {"_xfail_checks": xfail}


# What scikit-learn's common checks ask of an outlier detector that this one
# rightly does not do.
CALIBRATED_ON_NOMINAL = (
    "the threshold leaves at most false_alarm_rate of the held-out nominal windows above it, so the training "
    "rows (all nominal) give no outlier, where the check expects some"
)
FEW_DISTINCT_VALUES = (
    "the check's integer rows take too few distinct values for alphabet_size equal-frequency bins: a bin "
    "would never be used, and fit rightly refuses them"
)
TOO_FEW_WINDOWS = (
    "the check's few short rows give fewer than the 10 held-out windows a threshold is calibrated on, and fit "
    "rightly refuses them"
)
