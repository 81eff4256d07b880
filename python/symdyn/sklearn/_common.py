"""What the estimators share.

Input checks, the search's parameters, and the step from series to symbols
through a partition.
"""

from numbers import Integral, Real

import numpy as np
from sklearn.utils import check_random_state
from sklearn.utils._param_validation import Interval
from sklearn.utils.multiclass import check_classification_targets
from sklearn.utils.validation import check_array, check_X_y

import symdyn

# The quantize options every estimator that searches exposes, with quantize's
# defaults (alphabet None stands for quantize's (2, 3)).
SEARCH_DEFAULT_ALPHABET = (2, 3)

# Each estimator declares every parameter once, in scikit-learn's
# _parameter_constraints, and checks them all at the start of fit
# (check_parameters). A setting the library checks for the tools too is
# declared "no_validation" here, or by its type alone, and left to that check
# so that its message is the tools' own: the search's settings (in
# check_parameters below), the monitor's (_check_monitor_settings, in the
# detector's fit) and the inference's (_check_inference_params, in the
# classifier's fit, once the alphabet is known).
SEARCH_PARAMETERS = {
    "alphabet": "no_validation",
    "percentage": [Real],
    "pruned": [None, bool, np.bool_],
    "detrended": [None, Integral],
    "normalized": [None, bool, np.bool_],
    "epsilon": [Real],
}

# A partition to use as it is: None searches one (the classifiers).
GIVEN_PARTITION = [None, str, symdyn.Partition, symdyn.Candidate]

# The distance's draws and norm depth, within the bounds the distance itself takes.
DISTANCE_PARAMETERS = {
    name: [Interval(Integral, low, high, closed="both")]
    for name, (low, high) in symdyn._core._distance_limits.items()
}


def check_parameters(estimator):
    """Check every parameter of the estimator, as its fit begins.

    The declared constraints first (scikit-learn's InvalidParameterError, a
    ValueError and a TypeError, naming the parameter); then the search's
    settings with the search's own check, for an estimator that has them,
    whether or not it is given a partition and runs no search.
    """
    estimator._validate_params()
    if SEARCH_PARAMETERS.keys() <= estimator._parameter_constraints.keys():
        symdyn._core._check_search_settings(**search_settings(estimator))


def search_settings(estimator):
    """The estimator's search parameters as quantize takes them."""
    return dict(
        alphabet=search_alphabet(estimator.alphabet),
        percentage=estimator.percentage,
        pruned=estimator.pruned,
        detrended=estimator.detrended,
        normalized=estimator.normalized,
        epsilon=estimator.epsilon,
        precision=getattr(estimator, "precision", None),
    )


def _named(check, argument):
    """Run check(), naming the argument in a ValueError it raises.

    A ragged input (rows of different lengths) is said to be one.
    """
    try:
        return check()
    except ValueError as error:
        text = str(error)
        if "inhomogeneous" in text or "setting an array element with a sequence" in text:
            raise ValueError(
                f"{argument}: the series differ in length; a 2-D array of equal-length series "
                f"(one per row) is required"
            ) from error
        if argument not in text:
            raise ValueError(f"{argument}: {text}") from error
        raise


def series_array(X, argument="X"):
    """X as a 2-D float64 array of finite values, one series of at least two values per row.

    Ragged rows, NaN and infinities raise ValueError naming the argument.
    """
    return _named(lambda: check_array(X, dtype=np.float64, ensure_min_features=2, input_name=argument), argument)


def series_and_labels(X, y, classification=True):
    """X as series_array gives it and y as a 1-D array of one label per row.

    The labels are finite, and class labels when ``classification``.
    """
    X, y = _named(lambda: check_X_y(X, y, dtype=np.float64, ensure_min_features=2), "X")
    if classification:
        _named(lambda: check_classification_targets(y), "y")
    return X, y


def seeds_from(random_state, count):
    """``count`` integer seeds for one fit.

    All None when random_state is None (fresh random numbers every time);
    drawn from random_state otherwise.
    """
    if random_state is None:
        return [None] * count
    rng = check_random_state(random_state)
    return [int(rng.randint(0, 2**31 - 1)) for _ in range(count)]


def search_alphabet(alphabet):
    """The (low, high) pair the search tries."""
    if alphabet is None:
        return SEARCH_DEFAULT_ALPHABET
    if isinstance(alphabet, (str, bytes)) or np.ndim(alphabet) != 1 or len(alphabet) != 2:
        raise TypeError(f"alphabet: expected None or a pair (low, high) of alphabet sizes, got {alphabet!r}")
    low, high = alphabet
    if int(low) != low or int(high) != high:
        raise TypeError(f"alphabet: expected two integers, got {alphabet!r}")
    return int(low), int(high)


def given_partition(partition, alphabet):
    """The Partition a ``partition`` parameter names (a Partition, a Candidate or a candidate name).

    Checked against ``alphabet`` when that is given.
    """
    if isinstance(partition, symdyn.Partition):
        found = partition
    elif isinstance(partition, str):
        try:
            found = symdyn.Partition.from_name(partition)
        except ValueError as error:
            raise ValueError(f"partition: {error}") from error
    elif isinstance(partition, symdyn.Candidate):
        found = partition.partition
    else:
        raise TypeError(f"partition: expected None, a symdyn.Partition or a candidate name, got {partition!r}")
    if found.alphabet_size < 2:
        raise ValueError(f"partition: {found.name} has no cut; at least two symbols are needed")
    if alphabet is not None:
        low, high = search_alphabet(alphabet)
        if not low <= found.alphabet_size <= high:
            raise ValueError(
                f"alphabet: the partition {found.name} produces {found.alphabet_size} symbols, "
                f"outside the alphabet sizes {low}..{high}"
            )
    return found


def search_partition(estimator, X, labels, seed):
    """Run quantize with the estimator's search parameters and return the ranked candidates.

    A search that found none raises ValueError.
    """
    candidates = symdyn.quantize(X, labels, seed=seed, **search_settings(estimator))
    if not candidates:
        raise ValueError(
            "X: the search found no valid partition (every candidate left some series without one of its "
            "symbols); try other alphabet sizes or preparations"
        )
    return candidates


def symbol_streams(partition, X):
    """The symbols of every row of X under the partition.

    A list of int64 arrays, empty where the recipe leaves nothing of a
    series.
    """
    return partition.apply(X)


def fitted_partition(estimator, X, codes, seed):
    """The partition a classifier symbolizes with.

    The one given, or the best of a search over the training series and
    their class indices.
    """
    if estimator.partition is not None:
        return given_partition(estimator.partition, estimator.alphabet)
    return search_partition(estimator, X, codes, seed)[0].partition


def check_features(estimator, X):
    """X (validated) for a fitted estimator: series as long as in training."""
    X = series_array(X)
    if X.shape[1] != estimator.n_features_in_:
        raise ValueError(
            f"X has {X.shape[1]} features, but {type(estimator).__name__} is expecting "
            f"{estimator.n_features_in_} features as input"
        )
    return X


def as_symbol_matrix(streams):
    """The streams as one array.

    A 2-D int64 array when the streams agree in length, otherwise a 1-D
    object array of 1-D int64 arrays.
    """
    lengths = {len(s) for s in streams}
    if len(lengths) == 1:
        return np.vstack(streams).astype(np.int64, copy=False)
    out = np.empty(len(streams), dtype=object)
    for i, s in enumerate(streams):
        out[i] = np.asarray(s, dtype=np.int64)
    return out


def encode_labels(y):
    """Classes (sorted) and each sample's class index."""
    classes, codes = np.unique(y, return_inverse=True)
    return classes, codes.astype(np.int64)


# What scikit-learn's common checks feed the estimators: rows of 2 to 5
# values, some cast to small integers. Those are no series: a search over them
# may find no partition that every row uses, and two symbols per row carry no
# dynamics for a distance or an automaton to tell classes apart by.
SEARCH_ON_CHECK_DATA = (
    "the check's rows are a few small integers, some rows constant, so no candidate partition is used "
    "by every row: the search rightly finds none and fit refuses the data"
)
TWO_VALUE_ROWS = (
    "the check's rows hold two values each (blobs in the plane), too short for any symbol dynamics: "
    "a classifier of series cannot be expected to predict every class on them"
)


def classifier_tags(estimator):
    """Tags of the two classifiers.

    Scores on the checks' two-value rows are no measure of them
    (poor_score), and what they cannot do there is marked as an expected
    failure with its reason.
    """
    xfail = {"check_classifiers_classes": TWO_VALUE_ROWS}
    if estimator.partition is None:
        xfail["check_estimators_dtypes"] = SEARCH_ON_CHECK_DATA
        xfail["check_classifier_data_not_an_array"] = SEARCH_ON_CHECK_DATA
    return {"poor_score": True, "_xfail_checks": xfail}


def apply_more_tags(tags, more):
    """Set the tags of ``more`` on a Tags object of the releases that read __sklearn_tags__ (1.6 on).

    ``more`` is the _more_tags dictionary older releases read. Expected
    failures have no tag there: check_estimator takes them as an argument.
    """
    if "preserves_dtype" in more and getattr(tags, "transformer_tags", None) is not None:
        tags.transformer_tags.preserves_dtype = list(more["preserves_dtype"])
    if "poor_score" in more and getattr(tags, "classifier_tags", None) is not None:
        tags.classifier_tags.poor_score = more["poor_score"]
    if "non_deterministic" in more:
        tags.non_deterministic = more["non_deterministic"]
    if "allow_nan" in more:
        tags.input_tags.allow_nan = more["allow_nan"]
    return tags


class MoreTagsMixin:
    """Give the releases that read __sklearn_tags__ the tags _more_tags states.

    Older releases read _more_tags itself.
    """

    def __sklearn_tags__(self):
        return apply_more_tags(super().__sklearn_tags__(), self._more_tags())
