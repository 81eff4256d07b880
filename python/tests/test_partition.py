"""Partition: names read and printed, the recipe applied to new series, pickling,
and PFSA.log_likelihood against hand-derived values."""

import math
import pickle
import threading

import numpy as np
import pytest

import symdyn
from conftest import golden_mean, load_labelled

NAMES = [
    "D0N0[0.000000]",
    "R[-0.057251 0.004149]D1N1[-0.634966 0.673421]",
    "D0N1[-0.000000 0.000000 1.500000]",
    "R[-3.000000 -2.999999]D0N0[" + f"{1e300:f}" + "]",
]


@pytest.mark.parametrize("name", NAMES)
def test_names_read_back_byte_for_byte(name):
    p = symdyn.Partition.from_name(name)
    assert p.name == name
    assert p.alphabet_size == len(p.cuts) + 1
    assert repr(p) == f"Partition('{name}')"


def test_fields_and_constructor():
    p = symdyn.Partition.from_name("R[-0.057251 0.004149]D1N1[-0.634966 0.673421]")
    assert p.cuts == [-0.634966, 0.673421]
    assert p.band == (-0.057251, 0.004149)
    assert (p.differencing, p.normalized, p.alphabet_size) == (1, True, 3)
    q = symdyn.Partition([-0.634966, 0.673421], band=(-0.057251, 0.004149), differencing=1, normalized=True)
    assert q == p and q.name == p.name
    plain = symdyn.Partition(np.array([0.5]))
    assert (plain.band, plain.differencing, plain.normalized, plain.name) == (None, 0, False, "D0N0[0.500000]")


@pytest.mark.parametrize(
    "text, where",
    [
        ("D0N0[0.5]", "at offset 7 ('5]')"),
        ("D0N0[0.500000 0.400000]", "at offset 14 ('0.400000]')"),
        ("R[0.100000]D0N0[0.500000]", "at offset 10"),
        ("", "at offset 0 (end of text)"),
        ("D0N0[]", "at least one cut"),
    ],
)
def test_malformed_names_raise_value_error_naming_text(text, where):
    with pytest.raises(ValueError, match=r"^text: ") as e:
        symdyn.Partition.from_name(text)
    assert where in str(e.value) and f"'{text}'" in str(e.value)


@pytest.mark.parametrize(
    "args, kwargs, error, argument",
    [
        (([],), {}, ValueError, "cuts"),
        (([0.5, 0.1],), {}, ValueError, "cuts"),
        (([math.nan],), {}, ValueError, "cuts"),
        ((["a"],), {}, TypeError, "cuts"),
        (([0.5],), {"band": (2.0, 1.0)}, ValueError, "band"),
        (([0.5],), {"band": (0.0, math.inf)}, ValueError, "band"),
        (([0.5],), {"band": "ab"}, TypeError, "band"),
        (([0.5],), {"differencing": -1}, ValueError, "differencing"),
    ],
)
def test_constructor_refuses_bad_fields(args, kwargs, error, argument):
    with pytest.raises(error, match=rf"^{argument}: "):
        symdyn.Partition(*args, **kwargs)


def test_pickle_keeps_the_exact_doubles():
    p = symdyn.Partition([0.1 + 1e-12, 0.2], band=(-1e-9, 1e-9), differencing=2, normalized=True)
    q = pickle.loads(pickle.dumps(p))
    assert q == p and q.cuts == p.cuts and q.band == p.band
    assert symdyn.Partition.from_name(p.name) != p  # the name rounds to six decimals


@pytest.mark.parametrize(
    "a, b",
    [
        (symdyn.Partition([0.0]), symdyn.Partition([-0.0])),  # equal doubles, different names
        (symdyn.Partition([0.1 + 1e-12, 0.2], band=(-1e-9, 1e-9)), symdyn.Partition([0.1 + 1e-12, 0.2], band=(-1e-9, 1e-9))),
    ],
)
def test_equal_partitions_hash_alike(a, b):
    assert a == b and hash(a) == hash(b) and len({a, b}) == 1


def test_partitions_that_differ_beyond_the_name_are_told_apart():
    a, b = symdyn.Partition([0.1]), symdyn.Partition([0.1 + 1e-12])
    assert a.name == b.name and a != b and len({a, b}) == 2


def test_apply_forms_and_status():
    p = symdyn.Partition([0.0], band=(0.0, 1.0), differencing=1, normalized=True)
    one = p.apply([0, 3, 0.5, 1, 7])  # (3, 1, 7) -> (-2, 6) -> (-0.71, 0.71)
    assert one.dtype == np.int64 and one.tolist() == [0, 1]
    assert p.apply(np.array([0, 3, 0.5, 1, 7]), return_status=True)[1] == "ok"
    symbols, status = p.apply([[0, 3, 0.5, 1, 7], [0.5, 0.2], [5], [2, 2, 2, 2]], return_status=True)
    assert [s.tolist() for s in symbols] == [[0, 1], [], [], [1, 1, 1]]
    assert status == ["ok", "empty", "empty", "not normalizable"]
    rows = p.apply(np.array([[0, 3, 0.5, 1, 7], [3, 0, 7, 0.5, 1]]))  # (3, 7, 1) -> (4, -6)
    assert [r.tolist() for r in rows] == [[0, 1], [1, 0]]


@pytest.mark.parametrize(
    "series, error, argument",
    [
        ([1.0, math.nan], ValueError, "series"),
        ([[1.0], [2.0, math.inf]], ValueError, r"series\[1\]"),
        (np.zeros((2, 2, 2)), ValueError, "series"),
        ("123", TypeError, "series"),
        ([[1.0], ["a"]], TypeError, r"series\[1\]"),
        (7, ValueError, "series"),
    ],
)
def test_apply_refuses_bad_series(series, error, argument):
    with pytest.raises(error, match=rf"^{argument}: "):
        symdyn.Partition([0.5]).apply(series)


def test_candidate_apply_uses_the_exact_recipe(labelled_dir):
    series, labels = load_labelled(labelled_dir)
    best = symdyn.quantize(series, labels, pruned=True, detrended=1, normalized=True, seed=3)[0]
    p = best.partition
    assert p.name == best.name and p.cuts == best.cuts and p.band is not None
    symbols, status = best.apply(series, return_status=True)
    assert status == ["ok"] * len(series)
    for got, want in zip(symbols, p.apply(series)):
        assert np.array_equal(got, want)
    # Every series of a valid candidate uses every symbol.
    assert all(set(s.tolist()) == set(range(p.alphabet_size)) for s in symbols)


def test_apply_runs_in_threads_beside_each_other():
    p = symdyn.Partition([-0.5, 0.5], differencing=1, normalized=True)
    data = np.random.default_rng(1).normal(size=(8, 20000))
    want = p.apply(data)
    got = [None] * 4

    def work(i):
        got[i] = p.apply(data)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for g in got:
        assert all(np.array_equal(a, b) for a, b in zip(g, want))


def test_log_likelihood_hand_derived():
    golden = golden_mean()  # stationary (5/7, 2/7); "11" is forbidden
    assert golden.log_likelihood([1, 0, 0]) == pytest.approx(math.log(2 / 7) + math.log(0.6), abs=1e-12)
    assert golden.log_likelihood(np.array([], dtype=np.int64)) == 0.0
    assert golden.log_likelihood([0, 1, 1]) == -math.inf
    assert golden.log_likelihood([1, 1], floor=0.01) == pytest.approx(math.log(2.02 / 7) + math.log(0.01), abs=1e-12)
    coin = symdyn.PFSA(np.array([[0.3, 0.7]]), np.array([[0, 0]]))
    assert coin.log_likelihood([0, 1, 1]) == pytest.approx(math.log(0.3) + 2 * math.log(0.7), abs=1e-12)


@pytest.mark.parametrize(
    "symbols, floor, error, argument",
    [
        ([0, 2], 0.0, ValueError, "symbols"),
        ([0, -1], 0.0, ValueError, "symbols"),
        ([0.5], 0.0, TypeError, "symbols"),
        ([0], -0.1, ValueError, "floor"),
        ([0], math.nan, ValueError, "floor"),
    ],
)
def test_log_likelihood_refuses_bad_arguments(symbols, floor, error, argument):
    with pytest.raises(error, match=rf"^{argument}: "):
        golden_mean().log_likelihood(symbols, floor=floor)
