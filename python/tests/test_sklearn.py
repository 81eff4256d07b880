"""The scikit-learn estimators: scikit-learn's own checks, agreement with the
module's calls they are made of, classification of known sources, errors."""

import pickle
import sys
import warnings

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.model_selection import GridSearchCV, StratifiedKFold, cross_val_score
from sklearn.pipeline import Pipeline
from sklearn.utils.estimator_checks import parametrize_with_checks

import symdyn
from conftest import ROOT, golden_mean, load_labelled
from symdyn.sklearn import (
    InferenceFallbackWarning,
    PartitionSearch,
    PFSAAnomalyDetector,
    PFSAClassifier,
    SymbolicKNeighborsClassifier,
)

# The search settings the tests run with: one preparation (and in the checks
# one alphabet size and a share of the series scored), so fits stay short. The
# defaults (every preparation) run the same code over more combinations.
ONE = dict(pruned=False, detrended=0, normalized=True)
# Normalized values, one cut at 0: a given partition that every row with two
# different values uses.
SIGN = "D0N1[0.000000]"


@parametrize_with_checks(
    [
        PartitionSearch(random_state=0, **ONE),
        SymbolicKNeighborsClassifier(
            n_neighbors=3, alphabet=(2, 2), percentage=0.3, repeats=2, depth=2, random_state=0, **ONE
        ),
        SymbolicKNeighborsClassifier(partition=SIGN, repeats=2, depth=2, random_state=0),
        PFSAClassifier(alphabet=(2, 2), percentage=0.3, random_state=0, **ONE),
        PFSAClassifier(partition=SIGN, random_state=0),
    ]
)
def test_scikit_learn_checks(estimator, check):
    check(estimator)


@pytest.fixture(scope="module")
def labelled():
    series, labels = load_labelled(ROOT / "examples" / "labelled")
    return np.vstack(series), labels


def test_partition_search_is_the_search_and_transform_applies_the_best(labelled):
    X, y = labelled
    search = PartitionSearch(alphabet=(2, 3), random_state=4, **ONE).fit(X, y)
    seed = np.random.RandomState(4).randint(0, 2**31 - 1)
    expected = symdyn.quantize(X, y, alphabet=(2, 3), seed=int(seed), **ONE)
    assert [c.name for c in search.candidates_] == [c.name for c in expected]
    assert [c.ratio for c in search.candidates_] == [c.ratio for c in expected]
    assert search.best_.name == expected[0].name and search.partition_.name == expected[0].name
    symbols = search.transform(X[:5])
    assert symbols.dtype == np.int64 and symbols.shape == (5, X.shape[1])
    np.testing.assert_array_equal(symbols, np.vstack(symdyn.Partition.from_name(expected[0].name).apply(X[:5])))
    assert symbols.max() < search.alphabet_size_
    # Same seed, same search; unlabelled fit scores every series as its own label.
    assert clone(search).fit(X, y).best_.name == search.best_.name
    assert [c.name for c in PartitionSearch(random_state=4, **ONE).fit(X).candidates_] == [
        c.name for c in symdyn.quantize(X, None, seed=int(seed), **ONE)
    ]


def test_partition_search_with_a_precision_is_the_estimated_search(labelled):
    X, y = labelled
    search = PartitionSearch(alphabet=(2, 3), random_state=4, precision=0.05, **ONE).fit(X, y)
    seed = np.random.RandomState(4).randint(0, 2**31 - 1)
    expected = symdyn.quantize(X, y, alphabet=(2, 3), seed=int(seed), precision=0.05, **ONE)
    assert [c.name for c in search.candidates_] == [c.name for c in expected]
    assert [c.ratio for c in search.candidates_] == [c.ratio for c in expected]
    assert search.get_params()["precision"] == 0.05


def test_transform_gives_an_object_array_when_a_band_shortens_series_unequally(labelled):
    X, y = labelled
    search = PartitionSearch(pruned=True, detrended=0, normalized=False, random_state=1).fit(X, y)
    assert search.partition_.band is not None
    out = search.transform(X)
    lengths = {len(row) for row in out}
    assert len(lengths) > 1, "the example's series rest in the band for different stretches"
    assert out.dtype == object and out.shape == (len(X),)
    for row, expected in zip(out, search.partition_.apply(X)):
        assert row.dtype == np.int64
        np.testing.assert_array_equal(row, expected)


def test_neighbors_vote_by_the_modules_cross_distances(labelled):
    X, y = labelled
    clf = SymbolicKNeighborsClassifier(n_neighbors=3, partition=SIGN, repeats=5, random_state=2).fit(X[::2], y[::2])
    references = clf.partition_.apply(X[::2])
    queries = clf.partition_.apply(X[1::2])
    d = symdyn.cross_distances(queries, references, 2, repeats=5, depth=8, seed=clf._distance_seed)
    np.testing.assert_array_equal(clf.distances(X[1::2]), d)
    proba = clf.predict_proba(X[1::2])
    for row, p in zip(d, proba):
        nearest = np.argsort(row, kind="stable")[:3]
        np.testing.assert_allclose(p, np.bincount(y[::2][nearest], minlength=3) / 3)
    np.testing.assert_array_equal(clf.predict(X[1::2]), clf.classes_[np.argmax(proba, axis=1)])
    # A series' prediction does not depend on the series predicted with it,
    # and survives pickling.
    np.testing.assert_array_equal(clf.predict_proba(X[1:2]), proba[:1])
    np.testing.assert_array_equal(pickle.loads(pickle.dumps(clf)).predict_proba(X[1::2]), proba)


def test_series_the_recipe_empties_get_the_class_prior():
    # The band [-1, 1) holds every value of the flat series, so nothing of
    # them is left; the others keep their values outside the band.
    rng = np.random.default_rng(3)
    X = np.vstack([rng.choice([-3.0, 3.0], size=40) for _ in range(6)] + [np.zeros(40)])
    y = np.array([0, 0, 1, 1, 1, 1, 0])
    partition = "R[-1.000000 1.000000]D0N0[0.000000]"
    for clf in (SymbolicKNeighborsClassifier(partition=partition, random_state=0), PFSAClassifier(partition=partition, random_state=0)):
        clf.fit(X, y)
        np.testing.assert_allclose(clf.class_prior_, [1 / 3, 2 / 3] if isinstance(clf, SymbolicKNeighborsClassifier) else [3 / 7, 4 / 7])
        assert clf.predict(np.zeros((1, 40)))[0] == 1
    proba = SymbolicKNeighborsClassifier(partition=partition, random_state=0).fit(X, y).predict_proba(np.zeros((2, 40)))
    np.testing.assert_allclose(proba, [[1 / 3, 2 / 3]] * 2)


def markov_series(model, count, length, rng):
    """Real series whose values are a model's symbols plus small noise: the
    cut 0.5 gives back the symbols."""
    seeds = rng.integers(1, 2**31, size=count)
    return np.vstack([model.generate(length, seed=int(s)) + 0.1 * rng.standard_normal(length) for s in seeds])


def test_pfsa_classifier_tells_two_sources_apart_by_their_likelihood():
    # Class 0: the golden mean process (never two 1s in a row); class 1: fair
    # coin flips, where "11" appears about every fourth pair.
    coin = symdyn.PFSA(np.array([[0.5, 0.5]]), np.array([[0, 0]]))
    rng = np.random.default_rng(5)
    X = np.vstack([markov_series(golden_mean(), 12, 200, rng), markov_series(coin, 12, 200, rng)])
    y = np.repeat(["golden", "coin"], 12)
    clf = PFSAClassifier(partition="D0N0[0.500000]", floor=1e-3, random_state=0).fit(X, y)
    X_new = np.vstack([markov_series(golden_mean(), 10, 200, rng), markov_series(coin, 10, 200, rng)])
    y_new = np.repeat(["golden", "coin"], 10)
    assert clf.score(X_new, y_new) == 1.0
    # The scores are Bayes' rule: log-prior plus the models' log-likelihoods,
    # classes in sorted order ("coin", "golden"); two classes give their
    # difference, and predict_proba the posterior.
    symbols = clf.partition_.apply(X_new)
    scores = clf.log_likelihoods(X_new)
    for s, row in zip(symbols, scores):
        np.testing.assert_allclose(row, [m.log_likelihood(s, floor=1e-3) for m in clf.models_])
    joint = scores + np.log(clf.class_prior_)
    np.testing.assert_allclose(clf.decision_function(X_new), joint[:, 1] - joint[:, 0])
    proba = clf.predict_proba(X_new)
    np.testing.assert_allclose(proba[:, 1], 1 / (1 + np.exp(joint[:, 0] - joint[:, 1])))
    np.testing.assert_array_equal(clf.predict(X_new), clf.classes_[np.argmax(proba, axis=1)])
    # The inferred golden mean model forbids "11" as its source does, so
    # without a floor every coin series (each holds "11") is impossible
    # under it.
    exact = clone(clf).set_params(floor=0.0).fit(X, y)
    golden = exact.models_[list(exact.classes_).index("golden")]
    assert (golden.transition == -1).any()
    assert np.isneginf(exact.log_likelihoods(X_new[10:])[:, 1]).all()
    assert exact.score(X_new, y_new) == 1.0
    np.testing.assert_array_equal(exact.predict_proba(X_new[10:])[:, 1], 0.0)


def test_series_impossible_under_every_model_get_the_prior():
    # Class "golden" never shows 11, class "flipped" (its symbols swapped)
    # never 00; without a floor a coin series, which shows both, is
    # impossible under both models and gets the prior (12 : 8 training series).
    coin = symdyn.PFSA(np.array([[0.5, 0.5]]), np.array([[0, 0]]))
    rng = np.random.default_rng(2)
    golden = markov_series(golden_mean(), 12, 200, rng)
    X = np.vstack([golden, 1.0 - markov_series(golden_mean(), 8, 200, rng)])
    y = ["golden"] * 12 + ["flipped"] * 8
    clf = PFSAClassifier(partition="D0N0[0.500000]", floor=0.0, random_state=0).fit(X, y)
    coins = markov_series(coin, 3, 200, rng)
    assert np.isneginf(clf.log_likelihoods(coins)).all()
    np.testing.assert_allclose(clf.predict_proba(coins), [[0.4, 0.6]] * 3)
    assert list(clf.predict(coins)) == ["golden"] * 3
    assert clf.score(golden, ["golden"] * 12) == 1.0


def test_a_class_whose_inference_fails_gets_a_warned_one_state_model(monkeypatch):
    coin = symdyn.PFSA(np.array([[0.5, 0.5]]), np.array([[0, 0]]))
    rng = np.random.default_rng(6)
    X = np.vstack([markov_series(golden_mean(), 6, 200, rng), markov_series(coin, 6, 200, rng)])
    y = np.repeat(["golden", "coin"], 6)
    infer_multi = symdyn.infer_multi

    def failing_for_the_coin(streams, alphabet_size, **kwargs):
        if np.mean(np.concatenate(streams)) > 0.4:  # the coin's streams: half 1s
            raise MemoryError("out of memory in the test")
        return infer_multi(streams, alphabet_size, **kwargs)

    monkeypatch.setattr(symdyn, "infer_multi", failing_for_the_coin)
    with pytest.warns(InferenceFallbackWarning) as caught:
        clf = PFSAClassifier(partition="D0N0[0.500000]", floor=1e-3, random_state=0).fit(X, y)
    assert len(caught) == 1
    message = str(caught[0].message)
    assert "'coin'" in message and "MemoryError" in message and "out of memory in the test" in message
    assert issubclass(InferenceFallbackWarning, UserWarning)
    assert clf.one_state_classes_ == ["coin"]
    assert clf.models_[list(clf.classes_).index("coin")].num_states == 1
    # Users can turn it into an error, and settings errors are not swallowed.
    with warnings.catch_warnings():
        warnings.simplefilter("error", InferenceFallbackWarning)
        with pytest.raises(InferenceFallbackWarning, match="'coin'"):
            clone(clf).fit(X, y)
    monkeypatch.setattr(symdyn, "infer_multi", infer_multi)
    with pytest.raises(ValueError, match="params"):
        clone(clf).set_params(inference_params={"eps_min": -1.0}).fit(X, y)


def test_classifiers_in_pipeline_cross_validation_and_grid_search(labelled):
    # The example's three classes follow different processes in their
    # bursts: the automata tell them apart, the distance mostly (chance 1/3).
    X, y = labelled
    folds = StratifiedKFold(4, shuffle=True, random_state=0)
    pipe = Pipeline([("classify", SymbolicKNeighborsClassifier(repeats=5, random_state=0, **ONE))])
    assert cross_val_score(pipe, X, y, cv=folds).mean() > 0.5
    assert cross_val_score(PFSAClassifier(random_state=0, **ONE), X, y, cv=folds).mean() >= 0.9
    grid = GridSearchCV(pipe, {"classify__n_neighbors": [1, 3]}, cv=folds).fit(X, y)
    assert grid.best_params_["classify__n_neighbors"] in (1, 3)
    assert grid.predict(X).shape == y.shape


@pytest.mark.parametrize(
    "make, call, error, argument",
    [
        (lambda: PartitionSearch(**ONE), lambda e: e.fit(np.array([[1.0, np.nan, 2.0]] * 4)), ValueError, "X"),
        (lambda: PartitionSearch(**ONE), lambda e: e.fit([[1.0, 2.0, 3.0], [1.0, 2.0]]), ValueError, "X"),
        (lambda: SymbolicKNeighborsClassifier(**ONE), lambda e: e.fit([[1.0, 2.0, 3.0], [1.0, 2.0]], [0, 1]), ValueError, "X"),
        (lambda: PFSAClassifier(**ONE), lambda e: e.fit(np.ones((3, 4)), [0, 1]), ValueError, "samples"),
        (lambda: SymbolicKNeighborsClassifier(partition="D0N1[0.1 oops]"), lambda e: e.fit(np.eye(4), [0, 1, 0, 1]), ValueError, "partition"),
        (lambda: PFSAClassifier(partition=3.5), lambda e: e.fit(np.eye(4), [0, 1, 0, 1]), TypeError, "partition"),
        (lambda: SymbolicKNeighborsClassifier(partition="D0N0[0.100000 0.200000]", alphabet=(2, 2)), lambda e: e.fit(np.eye(4), [0, 1, 0, 1]), ValueError, "alphabet"),
        (lambda: PartitionSearch(alphabet="23"), lambda e: e.fit(np.eye(4)), TypeError, "alphabet"),
        (lambda: SymbolicKNeighborsClassifier(n_neighbors=0, partition=SIGN), lambda e: e.fit(np.eye(4), [0, 1, 0, 1]), ValueError, "n_neighbors"),
        (lambda: SymbolicKNeighborsClassifier(n_neighbors=5, partition=SIGN), lambda e: e.fit(np.eye(4), [0, 1, 0, 1]), ValueError, "n_neighbors"),
        (lambda: PFSAClassifier(partition=SIGN, floor=1.5), lambda e: e.fit(np.eye(4), [0, 1, 0, 1]), ValueError, "floor"),
        (lambda: SymbolicKNeighborsClassifier(partition=SIGN), lambda e: e.fit(np.eye(4), [0, 1, 0, 1]).predict(np.eye(3)), ValueError, "features"),
        (lambda: PFSAClassifier(partition=SIGN), lambda e: e.fit(np.eye(4), [0, 1, 0, 1]).predict([[1.0, np.inf, 0, 0]]), ValueError, "X"),
        (lambda: PartitionSearch(**ONE), lambda e: e.fit(np.ones((4, 1))), ValueError, "1 feature"),
        # Refused as fit begins, not first when predict computes distances.
        (lambda: SymbolicKNeighborsClassifier(repeats=0, partition=SIGN), lambda e: e.fit(np.eye(4), [0, 1, 0, 1]), ValueError, "repeats"),
        (lambda: SymbolicKNeighborsClassifier(depth=17, partition=SIGN), lambda e: e.fit(np.eye(4), [0, 1, 0, 1]), ValueError, "depth"),
        (lambda: PFSAClassifier(partition=SIGN, inference_params="quick"), lambda e: e.fit(np.eye(4), [0, 1, 0, 1]), TypeError, "inference_params"),
        (lambda: PartitionSearch(pruned="yes"), lambda e: e.fit(np.eye(4)), TypeError, "pruned"),
    ],
)
def test_bad_input_raises_naming_the_argument(make, call, error, argument):
    with pytest.raises(error, match=argument):
        call(make())


def test_every_estimator_declares_every_parameter():
    # Each parameter is declared once, in _parameter_constraints, and fit
    # checks them all: a parameter added without a declaration shows here.
    for estimator in (PartitionSearch(), SymbolicKNeighborsClassifier(), PFSAClassifier(), PFSAAnomalyDetector()):
        assert set(estimator._parameter_constraints) == set(estimator.get_params()), type(estimator).__name__


@pytest.mark.parametrize(
    "setting",
    [dict(percentage=5.0), dict(epsilon=0.0), dict(alphabet=(1, 3)), dict(alphabet=(2, 500)), dict(detrended=-1)],
)
@pytest.mark.parametrize(
    "make",
    [
        lambda setting: PartitionSearch(**setting),
        lambda setting: PFSAClassifier(**setting),
        lambda setting: SymbolicKNeighborsClassifier(**setting),
        # Given a partition, no search runs, but a setting that cannot mean
        # anything is refused all the same.
        lambda setting: PFSAClassifier(partition=SIGN, **setting),
    ],
)
def test_search_settings_are_refused_in_the_searchs_words(make, setting):
    X, y = np.eye(4), [0, 1, 0, 1]
    with pytest.raises(ValueError) as expected:
        symdyn.quantize(X, np.array(y), **setting)
    with pytest.raises(ValueError) as caught:
        make(setting).fit(X, y)
    assert str(caught.value) == str(expected.value)


@pytest.mark.parametrize(
    "kwargs, error, argument",
    [
        (dict(queries=[[0, 1, 2]], references=[[0, 1]], alphabet_size=2), ValueError, "queries"),
        (dict(queries=[[0, 1]], references=[[0.5, 1.0]], alphabet_size=2), TypeError, "references"),
        (dict(queries=[[0, 1]], references=[np.array([], dtype=int)], alphabet_size=2), ValueError, "references"),
        (dict(queries="01", references=[[0, 1]], alphabet_size=2), TypeError, "queries"),
        (dict(queries=[[0, 1]], references=[[0, 1]], alphabet_size=1), ValueError, "alphabet_size"),
        (dict(queries=[[0, 1]], references=[[0, 1]], alphabet_size=2, repeats=0), ValueError, "repeats"),
        (dict(queries=[[0, 1]], references=[[0, 1]], alphabet_size=2, depth=17), ValueError, "depth"),
    ],
)
def test_cross_distances_refuse_bad_input(kwargs, error, argument):
    with pytest.raises(error, match=argument):
        symdyn.cross_distances(**kwargs)


def test_cross_distances_rows_do_not_depend_on_the_other_queries():
    rng = np.random.default_rng(9)
    queries = rng.integers(0, 3, size=(4, 120))
    references = [rng.integers(0, 3, size=n) for n in (90, 150, 60)]
    d = symdyn.cross_distances(queries, references, 3, repeats=4, seed=8)
    assert d.shape == (4, 3) and (d > 0).all()
    np.testing.assert_array_equal(symdyn.cross_distances(queries[::-1], references, 3, repeats=4, seed=8), d[::-1])
    np.testing.assert_array_equal(symdyn.cross_distances([queries[2]], references, 3, repeats=4, seed=8), d[2:3])
    assert symdyn.cross_distances(queries[:0], references, 3).shape == (0, 3)


def test_example_generates_cylinder_bell_funnel_by_its_definition():
    sys.path.insert(0, str(ROOT / "examples" / "python"))
    try:
        from classify import cylinder_bell_funnel
    finally:
        sys.path.pop(0)
    X, y = cylinder_bell_funnel(200, seed=7)
    assert X.shape == (600, 128) and np.bincount(y).tolist() == [200, 200, 200]
    np.testing.assert_array_equal(cylinder_bell_funnel(200, seed=7)[0], X)
    # Every event covers t = 33..48 (a <= 32, b >= a + 32): there a cylinder
    # stays at 6 + eta (mean 6), a bell rises and a funnel falls by about
    # 6 / (b - a), near 0.09 per step; before t = 16 only the noise is left.
    # Means over 200 series have standard errors of about 0.1 (noise and eta),
    # a slope fitted to 16 such means about 0.1 / sqrt(340) = 0.0054; the
    # bounds allow 6 of those.
    middle = slice(32, 48)
    for label in range(3):
        rows = X[y == label]
        assert abs(rows[:, :15].mean()) < 6 / np.sqrt(200 * 15)
        slope = np.polyfit(np.arange(16), rows[:, middle].mean(axis=0), 1)[0]
        if label == 0:
            assert abs(rows[:, middle].mean() - 6) < 6 * 0.1
            assert abs(slope) < 6 * 0.0054
        else:
            assert (slope if label == 1 else -slope) > 0.09 - 6 * 0.0054
