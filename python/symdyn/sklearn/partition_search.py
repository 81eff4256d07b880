"""PartitionSearch: the quantization search as a scikit-learn transformer."""

from numbers import Real

from sklearn.base import BaseEstimator, TransformerMixin
from sklearn.utils.validation import check_is_fitted

from ._common import (
    SEARCH_ON_CHECK_DATA,
    SEARCH_PARAMETERS,
    MoreTagsMixin,
    as_symbol_matrix,
    check_features,
    check_parameters,
    encode_labels,
    search_partition,
    seeds_from,
    series_and_labels,
    series_array,
    symbol_streams,
)


class PartitionSearch(MoreTagsMixin, TransformerMixin, BaseEstimator):
    """The partition that best separates the series, as a transformer.

    ``fit`` runs the search of ``symdyn.quantize`` (the tool's search) on the
    rows of X: with y, series of one label should lie close and series of
    different labels far apart; without y every series is its own label.
    ``transform`` applies the best candidate's recipe (band removal,
    differencing, normalization, cuts) to new series.

    Parameters
    ----------
    alphabet : tuple of int or None, default None
        (low, high) alphabet sizes tried; None for (2, 3).
    percentage : float, default 1.0
        Share of the series sampled for scoring, in [0, 1].
    pruned, detrended, normalized : bool, int or None, default None
        Fix one preparation (remove the frequent value band; one differencing
        pass; normalize each series) or try both (None).
    epsilon : float, default -1.0
        Grouping resolution of the level search; -1 for none.
    random_state : int, RandomState or None, default None
        Seed of the search; None gives a fresh search on every fit.
    precision : float or None, default None
        None scores every pair of series; a positive number estimates every
        candidate's ratio to within +-precision (family-wise confidence 0.99)
        from pairs drawn at random, at a cost that does not grow with the
        square of the number of series (``symdyn.quantize(precision=...)``).

    Attributes
    ----------
    candidates_ : list of symdyn.Candidate
        The valid candidates, smallest ratio (``sae / discr``) first.
    best_ : symdyn.Candidate
        ``candidates_[0]``.
    partition_ : symdyn.Partition
        The best candidate's recipe.
    alphabet_size_ : int
        Number of symbols the partition produces.
    n_features_in_ : int
        Length of the training series.

    Notes
    -----
    ``transform(X)`` returns a 2-D int64 array, one row of symbols per series,
    when every series keeps the same length; a recipe that removes a value
    band can shorten series by different amounts, and then the result is a
    1-D object array holding one int64 array per series.

    Examples
    --------
    >>> from symdyn.sklearn import PartitionSearch
    >>> series, labels, names = symdyn.load_csv("examples/sensors.csv")
    >>> X = np.array(series)
    >>> search = PartitionSearch(alphabet=(2, 2), pruned=False, detrended=0, normalized=False,
    ...                          random_state=1).fit(X, labels)
    >>> search.best_.name
    'D0N0[0.000000]'
    >>> search.transform(X).shape
    (24, 200)
    """

    _parameter_constraints = {
        **SEARCH_PARAMETERS,
        "random_state": ["random_state"],
        "precision": [None, Real],
    }

    def __init__(
        self,
        alphabet=None,
        percentage=1.0,
        pruned=None,
        detrended=None,
        normalized=None,
        epsilon=-1.0,
        random_state=None,
        precision=None,
    ):
        self.alphabet = alphabet
        self.percentage = percentage
        self.pruned = pruned
        self.detrended = detrended
        self.normalized = normalized
        self.epsilon = epsilon
        self.random_state = random_state
        self.precision = precision

    def fit(self, X, y=None):
        check_parameters(self)
        labels = None
        if y is None:
            X = series_array(X)
        else:
            X, y = series_and_labels(X, y, classification=False)
            labels = encode_labels(y)[1]
        (seed,) = seeds_from(self.random_state, 1)
        self.candidates_ = search_partition(self, X, labels, seed)
        self.best_ = self.candidates_[0]
        self.partition_ = self.best_.partition
        self.alphabet_size_ = self.partition_.alphabet_size
        self.n_features_in_ = X.shape[1]
        return self

    def transform(self, X):
        check_is_fitted(self)
        X = check_features(self, X)
        return as_symbol_matrix(symbol_streams(self.partition_, X))

    def _more_tags(self):
        return {
            # Symbols come out as integers whatever the input's float type.
            "preserves_dtype": [],
            "_xfail_checks": {"check_estimators_dtypes": SEARCH_ON_CHECK_DATA},
        }

