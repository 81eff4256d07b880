"""PFSAClassifier: one probabilistic automaton per class; the most likely model names the class."""

import warnings
from numbers import Real

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin
from sklearn.utils._param_validation import Interval
from sklearn.utils.validation import check_is_fitted

import symdyn

from ._common import (
    GIVEN_PARTITION,
    SEARCH_PARAMETERS,
    MoreTagsMixin,
    check_features,
    check_parameters,
    classifier_tags,
    encode_labels,
    fitted_partition,
    seeds_from,
    series_and_labels,
    symbol_streams,
)


class InferenceFallbackWarning(UserWarning):
    """A class got the one-state model of its symbol frequencies.

    ``PFSAClassifier.fit`` could not infer the class's automaton and gave it
    that model instead. The message names the class and the cause; filter it
    like any warning (``warnings.simplefilter("error",
    InferenceFallbackWarning)`` turns it into an error).
    """


class PFSAClassifier(MoreTagsMixin, ClassifierMixin, BaseEstimator):
    """Classification by the likelihood of a series' symbols under one automaton inferred per class.

    ``fit`` takes the given partition, or searches the one that best
    separates the training classes, symbolizes the training series, and
    infers one PFSA per class from that class's streams together
    (``symdyn.infer_multi``). A series is scored by Bayes' rule: per class,
    the natural log of the class's share of the training series plus the
    log-probability of the series' symbols under the class's model
    (``PFSA.log_likelihoods``, starting from the stationary distribution
    over its states). ``decision_function`` gives these scores,
    ``predict_proba`` the posterior probabilities they make, and
    ``predict`` the class with the highest. A series the recipe leaves
    empty has log-likelihood 0 under every model, so its score is the
    log-prior and it goes to the most frequent class.

    A symbol the model forbids would give -inf; ``floor`` replaces every
    symbol probability below it by ``floor`` (see ``PFSA.log_likelihood``),
    so one unseen transition costs log(floor) instead of ruling the class
    out. ``floor=0`` keeps exact likelihoods (and -inf); a series impossible
    under every model gets the prior as its probabilities.

    Parameters
    ----------
    partition : symdyn.Partition, str or None, default None
        A partition (or candidate name) to use as it is; None searches one.
    alphabet : tuple of two int or None, default None
        Alphabet sizes (low, high) the search tries; None is (2, 3). With a
        given partition, ``alphabet`` (when not None) must include its
        number of symbols.
    percentage : float, default 1.0
        Passed to the search (see ``symdyn.quantize``).
    pruned : bool or None, default None
        Passed to the search.
    detrended : int or None, default None
        Passed to the search.
    normalized : bool or None, default None
        Passed to the search.
    epsilon : float, default -1.0
        Passed to the search.
    floor : float, default 1e-4
        Smallest symbol probability counted, in [0, 1).
    inference_params : dict or None, default None
        Settings of the inference (``symdyn.infer_multi``'s params); None
        for its quick built-in settings.
    random_state : int, RandomState or None, default None
        Seeds the search and the inference.

    Attributes
    ----------
    classes_ : ndarray
        The class labels, sorted.
    partition_ : symdyn.Partition
        The partition the series are symbolized with.
    alphabet_size_ : int
        Its number of symbols.
    n_features_in_ : int
        Length of the training series.
    models_ : list of symdyn.PFSA
        One model per class, in the order of ``classes_``. A class whose
        inference fails (its streams too short to show any structure, or any
        other error) gets the one-state model of its symbol frequencies, is
        listed in ``one_state_classes_``, and ``fit`` warns with an
        ``InferenceFallbackWarning`` naming the class and the cause. Bad
        ``inference_params`` raise instead.
    one_state_classes_ : list
        Labels of the classes that got the one-state model.
    class_prior_ : float array
        Share of each class among the training series.

    Examples
    --------
    Two classes of AR(1) series, of coefficients 0.8 and -0.8:

    >>> from symdyn.sklearn import PFSAClassifier
    >>> def ar1(a, n, rng):
    ...     x = np.zeros(n)
    ...     for t in range(1, n):
    ...         x[t] = a * x[t - 1] + rng.normal()
    ...     return x
    >>> rng = np.random.default_rng(0)
    >>> X = np.array([ar1(a, 200, rng) for a in [0.8, -0.8] * 6])
    >>> y = np.array([0, 1] * 6)
    >>> clf = PFSAClassifier(random_state=0).fit(X[:8], y[:8])
    >>> clf.predict(X[8:])
    array([0, 1, 0, 1])
    """

    _parameter_constraints = {
        **SEARCH_PARAMETERS,
        "partition": GIVEN_PARTITION,
        "floor": [Interval(Real, 0, 1, closed="left")],
        # Its contents are the inference's own check, once the alphabet is known.
        "inference_params": [None, dict],
        "random_state": ["random_state"],
    }

    def __init__(
        self,
        partition=None,
        alphabet=None,
        percentage=1.0,
        pruned=None,
        detrended=None,
        normalized=None,
        epsilon=-1.0,
        floor=1e-4,
        inference_params=None,
        random_state=None,
    ):
        self.partition = partition
        self.alphabet = alphabet
        self.percentage = percentage
        self.pruned = pruned
        self.detrended = detrended
        self.normalized = normalized
        self.epsilon = epsilon
        self.floor = floor
        self.inference_params = inference_params
        self.random_state = random_state

    def fit(self, X, y):
        """Find or take the partition and infer one automaton per class.

        Each class's inference reports a notice ("multi-stream Trevane..")
        to the logging logger "symdyn" at INFO.

        Parameters
        ----------
        X : array_like of float, shape (n_samples, n_features)
            Training series of equal length, one per row, finite, at least
            two values each.
        y : array_like, shape (n_samples,)
            Class labels.

        Returns
        -------
        PFSAClassifier
            The estimator itself.

        Raises
        ------
        ValueError
            For ragged or non-finite series, a ``floor`` outside [0, 1), a
            search that finds no partition, a partition that leaves every
            series of a class empty, or bad ``inference_params``.
        TypeError
            For ``inference_params`` of the wrong type.

        Warns
        -----
        InferenceFallbackWarning
            When a class gets the one-state model.
        """
        check_parameters(self)
        X, y = series_and_labels(X, y)
        self.classes_, codes = encode_labels(y)
        seeds = seeds_from(self.random_state, 1 + len(self.classes_))
        self.partition_ = fitted_partition(self, X, codes, seeds[0])
        self.alphabet_size_ = self.partition_.alphabet_size
        streams = symbol_streams(self.partition_, X)
        # A settings error is the caller's, the same for every class: raised
        # here, before any class falls back for a failure of its own.
        symdyn._core._check_inference_params(self.inference_params, self.alphabet_size_)
        self.models_ = []
        self.one_state_classes_ = []
        for c, label in enumerate(self.classes_):
            own = [s for s, code in zip(streams, codes) if code == c and len(s) > 0]
            if not own:
                raise ValueError(
                    f"X: the partition {self.partition_.name} leaves every series of class {label!r} empty"
                )
            try:
                model = symdyn.infer_multi(own, self.alphabet_size_, params=self.inference_params, seed=seeds[1 + c])
            except Exception as cause:  # noqa: BLE001 - any failure falls back, and says so
                warnings.warn(
                    InferenceFallbackWarning(
                        f"PFSAClassifier: the inference failed for class {label!r} "
                        f"({type(cause).__name__}: {cause}); it gets the one-state model of its symbol frequencies"
                    ),
                    stacklevel=2,
                )
                model = frequency_model(own, self.alphabet_size_)
                self.one_state_classes_.append(label)
            self.models_.append(model)
        self.class_prior_ = np.bincount(codes, minlength=len(self.classes_)) / len(codes)
        self.n_features_in_ = X.shape[1]
        return self

    def log_likelihoods(self, X):
        """Natural-log probability of each series' symbols under each class's model.

        Parameters
        ----------
        X : array_like of float, shape (n_samples, n_features)

        Returns
        -------
        ndarray of float, shape (n_samples, n_classes)
            0 for a series the recipe leaves empty.
        """
        check_is_fitted(self)
        streams = symbol_streams(self.partition_, check_features(self, X))
        return np.column_stack([m.log_likelihoods(streams, floor=self.floor) for m in self.models_])

    def _joint_log_likelihood(self, X):
        check_is_fitted(self)
        with np.errstate(divide="ignore"):
            return self.log_likelihoods(X) + np.log(self.class_prior_)

    def decision_function(self, X):
        """log P(class) + log P(symbols | class) per series and class.

        Parameters
        ----------
        X : array_like of float, shape (n_samples, n_features)

        Returns
        -------
        ndarray of float, shape (n_samples, n_classes) or (n_samples,)
            With two classes, as scikit-learn expects, the second column
            minus the first (positive for ``classes_[1]``).
        """
        scores = self._joint_log_likelihood(X)
        if len(self.classes_) == 2:
            with np.errstate(invalid="ignore"):
                return scores[:, 1] - scores[:, 0]
        return scores

    def predict_proba(self, X):
        """Posterior probability of each class per series.

        Parameters
        ----------
        X : array_like of float, shape (n_samples, n_features)

        Returns
        -------
        ndarray of float, shape (n_samples, n_classes)
            The prior for a series impossible under every model.
        """
        return posterior(self._joint_log_likelihood(X), self.class_prior_)

    def predict(self, X):
        """The most probable class of each series.

        Parameters
        ----------
        X : array_like of float, shape (n_samples, n_features)

        Returns
        -------
        ndarray, shape (n_samples,)
            Labels from ``classes_``.
        """
        check_is_fitted(self)
        return self.classes_[np.argmax(self.predict_proba(X), axis=1)]

    def _more_tags(self):
        return classifier_tags(self)


def posterior(joint, prior):
    """Rows of log P(class) + log P(series | class) made probabilities.

    A row that is -inf throughout (impossible under every model) gets the
    prior.
    """
    top = joint.max(axis=1, keepdims=True)
    impossible = np.isneginf(top[:, 0])
    with np.errstate(invalid="ignore"):
        weights = np.exp(joint - np.where(impossible[:, np.newaxis], 0.0, top))
    weights[impossible] = prior
    return weights / weights.sum(axis=1, keepdims=True)


def frequency_model(streams, alphabet_size):
    """The one-state PFSA that emits each symbol with its frequency in the streams.

    Every symbol counts once more than it occurs, so none is forbidden.
    """
    counts = np.bincount(np.concatenate(streams), minlength=alphabet_size) + 1.0
    emission = (counts / counts.sum())[np.newaxis, :]
    return symdyn.PFSA(emission, np.zeros((1, alphabet_size), dtype=np.int64))
