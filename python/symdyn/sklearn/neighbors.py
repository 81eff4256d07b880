"""SymbolicKNeighborsClassifier: nearest training series by the stochastic
distance between their symbol streams."""

import numbers

import numpy as np
from sklearn.base import BaseEstimator, ClassifierMixin
from sklearn.utils.validation import check_is_fitted

import symdyn

from ._common import MoreTagsMixin, check_features, classifier_tags, encode_labels, fitted_partition, seeds_from, series_and_labels, symbol_streams


class SymbolicKNeighborsClassifier(MoreTagsMixin, ClassifierMixin, BaseEstimator):
    """k-nearest-neighbour classification of series by the distance the
    partition search scores with.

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
    n_neighbors : int
        Training series that vote.
    partition : symdyn.Partition, str or None
        A partition (or candidate name such as ``D0N1[-0.43 0.43]``) to use
        as it is; None searches one in ``fit``.
    alphabet, percentage, pruned, detrended, normalized, epsilon
        The search's options (see ``symdyn.quantize``; alphabet None is
        (2, 3)); with a given partition, ``alphabet`` (when not None) must
        include its number of symbols.
    repeats, depth : int
        Draws averaged per distance, and the depth of its norm (the search's
        own values are 20 and 8).
    random_state : int, RandomState or None
        Seeds the search and the distances; with a seed a series' prediction
        does not depend on the other series predicted with it.

    Attributes
    ----------
    classes_, partition_, alphabet_size_, n_features_in_
    references_ : list of int64 arrays
        Symbol streams of the training series the recipe left non-empty.
    reference_classes_ : int64 array
        Their class indices into ``classes_``.
    class_prior_ : float array
        Share of each class among the references; the prediction for a series
        the recipe leaves empty.

    >>> clf = SymbolicKNeighborsClassifier(n_neighbors=3, random_state=0).fit(X, y)
    >>> clf.predict(X_new)
    """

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
        X, y = series_and_labels(X, y)
        if not isinstance(self.n_neighbors, numbers.Integral) or self.n_neighbors < 1:
            raise ValueError(f"n_neighbors: expected a positive integer, got {self.n_neighbors!r}")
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
        """Distances from each series of X to each kept training series
        (rows of NaN for series the recipe leaves empty)."""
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
        check_is_fitted(self)
        return self.classes_[np.argmax(self.predict_proba(X), axis=1)]

    def _more_tags(self):
        return classifier_tags(self)
