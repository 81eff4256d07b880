"""SymbolicKNeighborsClassifier: nearest training series by the stochastic distance.

The distance is the one between the series' symbol streams that the partition
search scores with.
"""

from numbers import Integral

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin
from sklearn.utils._param_validation import Interval
from sklearn.utils.validation import check_is_fitted

import symdyn

from ._common import (
    DISTANCE_PARAMETERS,
    GIVEN_PARTITION,
    SEARCH_PARAMETERS,
    MoreTagsMixin,
    check_features,
    check_parameters,     classifier_tags,
    encode_labels,
    fitted_partition,
    seeds_from,
    series_and_labels,
    symbol_streams,
)


class SymbolicKNeighborsClassifier(MoreTagsMixin, ClassifierMixin, BaseEstimator):
    """k-nearest-neighbour classification of series by the distance the partition search scores with.

    ``fit`` takes the given partition, or searches the one that best
    separates the training classes (the options of ``symdyn.quantize``), and
    keeps the symbol streams of the training series. ``predict_proba`` gives
    each class's share of the ``n_neighbors`` training streams nearest by
    ``symdyn.cross_distances``: for streams x and y the mean of d(x, y) and
    d(y, x), d(x, y) the norm of the agreement of random inverse streams of x
    with y, averaged over ``repeats`` draws (ties in distance go to the earlier
    training series).

    Parameters
    ----------
    n_neighbors : int, default 1
        Training series that vote; at least 1 and at most the training
        series the recipe leaves non-empty.
    partition : symdyn.Partition, str or None, default None
        A partition (or candidate name such as ``D0N1[-0.43 0.43]``) to use
        as it is; None searches one in ``fit``.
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
    repeats : int, default 20
        Draws averaged per distance (the search's own value).
    depth : int, default 8
        Depth of the distance's norm (the search's own value).
    random_state : int, RandomState or None, default None
        Seeds the search and the distances; with a seed a series' prediction
        does not depend on the other series predicted with it.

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
    references_ : list of int64 arrays
        Symbol streams of the training series the recipe left non-empty.
    reference_classes_ : int64 array
        Their class indices into ``classes_``.
    class_prior_ : float array
        Share of each class among the references; the prediction for a series
        the recipe leaves empty.

    Examples
    --------
    Two classes of AR(1) series, of coefficients 0.8 and -0.8:

    >>> from symdyn.sklearn import SymbolicKNeighborsClassifier
    >>> def ar1(a, n, rng):
    ...     x = np.zeros(n)
    ...     for t in range(1, n):
    ...         x[t] = a * x[t - 1] + rng.normal()
    ...     return x
    >>> rng = np.random.default_rng(0)
    >>> X = np.array([ar1(a, 200, rng) for a in [0.8, -0.8] * 6])
    >>> y = np.array([0, 1] * 6)
    >>> clf = SymbolicKNeighborsClassifier(n_neighbors=3, random_state=0).fit(X[:8], y[:8])
    >>> clf.predict(X[8:])
    array([0, 1, 0, 1])
    """

    _parameter_constraints = {
        **SEARCH_PARAMETERS,
        **DISTANCE_PARAMETERS,
        "n_neighbors": [Interval(Integral, 1, None, closed="left")],
        "partition": GIVEN_PARTITION,
        "random_state": ["random_state"],
    }

    def __init__(
        self,
        n_neighbors=1,
        partition=None,
        alphabet=None,
        percentage=1.0,
        pruned=None,
        detrended=None,
        normalized=None,
        epsilon=-1.0,
        repeats=20,
        depth=8,
        random_state=None,
    ):
        self.n_neighbors = n_neighbors
        self.partition = partition
        self.alphabet = alphabet
        self.percentage = percentage
        self.pruned = pruned
        self.detrended = detrended
        self.normalized = normalized
        self.epsilon = epsilon
        self.repeats = repeats
        self.depth = depth
        self.random_state = random_state

    def fit(self, X, y):
        """Find or take the partition and keep the training streams.

        Parameters
        ----------
        X : array_like of float, shape (n_samples, n_features)
            Training series of equal length, one per row, finite, at least
            two values each.
        y : array_like, shape (n_samples,)
            Class labels.

        Returns
        -------
        SymbolicKNeighborsClassifier
            The estimator itself.

        Raises
        ------
        ValueError
            For ragged or non-finite series, an ``n_neighbors`` out of range,
            a search that finds no partition, or a partition that leaves
            every training series empty.
        """
        check_parameters(self)
        X, y = series_and_labels(X, y)
        self.classes_, codes = encode_labels(y)
        search_seed, self._distance_seed = seeds_from(self.random_state, 2)
        self.partition_ = fitted_partition(self, X, codes, search_seed)
        self.alphabet_size_ = self.partition_.alphabet_size
        streams = symbol_streams(self.partition_, X)
        kept = [i for i, s in enumerate(streams) if len(s) > 0]
        if not kept:
            raise ValueError(f"X: the partition {self.partition_.name} leaves every training series empty")
        if self.n_neighbors > len(kept):
            raise ValueError(
                f"n_neighbors: expected n_neighbors <= n_samples, but n_samples = {len(kept)} (training series "
                f"with symbols), n_neighbors = {self.n_neighbors}"
            )
        self.references_ = [streams[i] for i in kept]
        self.reference_classes_ = codes[kept]
        self.class_prior_ = np.bincount(self.reference_classes_, minlength=len(self.classes_)) / len(kept)
        self.n_features_in_ = X.shape[1]
        return self

    def distances(self, X):
        """Distances from each series of X to each kept training series.

        Parameters
        ----------
        X : array_like of float, shape (n_samples, n_features)
            Series as long as the training series.

        Returns
        -------
        ndarray of float, shape (n_samples, ``len(references_)``)
            Rows of NaN for series the recipe leaves empty.
        """
        check_is_fitted(self)
        X = check_features(self, X)
        streams = symbol_streams(self.partition_, X)
        out = np.full((len(streams), len(self.references_)), np.nan)
        rows = [i for i, s in enumerate(streams) if len(s) > 0]
        if rows:
            out[rows] = symdyn.cross_distances(
                [streams[i] for i in rows],
                self.references_,
                self.alphabet_size_,
                repeats=self.repeats,
                depth=self.depth,
                seed=self._distance_seed,
            )
        return out

    def predict_proba(self, X):
        """Each class's share of the nearest training series.

        Parameters
        ----------
        X : array_like of float, shape (n_samples, n_features)

        Returns
        -------
        ndarray of float, shape (n_samples, n_classes)
            Columns in the order of ``classes_``; ``class_prior_`` for a
            series the recipe leaves empty.
        """
        d = self.distances(X)
        proba = np.tile(self.class_prior_, (len(d), 1))
        k = self.n_neighbors
        for i, row in enumerate(d):
            if np.isnan(row).any():
                continue
            nearest = np.argsort(row, kind="stable")[:k]
            proba[i] = np.bincount(self.reference_classes_[nearest], minlength=len(self.classes_)) / k
        return proba

    def predict(self, X):
        """The class with the largest share of the nearest training series.

        Parameters
        ----------
        X : array_like of float, shape (n_samples, n_features)

        Returns
        -------
        ndarray, shape (n_samples,)
            Labels from ``classes_``; a tie goes to the class listed first.
        """
        check_is_fitted(self)
        return self.classes_[np.argmax(self.predict_proba(X), axis=1)]

    def _more_tags(self):
        return classifier_tags(self)
