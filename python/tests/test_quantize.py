"""The in-process search against the tool, symbolize against numpy."""

import shutil
import subprocess
import threading

import numpy as np
import pytest

import symdyn
from conftest import load_labelled

# One combination keeps the runs short; the tool gets the same settings.
ONE = dict(pruned=False, detrended=0, normalized=True)
TOOL_ONE = ["-r", "0", "-d", "0", "-n", "1"]


def run_tool(tool, directory, kind, seed, tmp_path):
    work = tmp_path / "data"
    shutil.copytree(directory, work)
    subprocess.run([str(tool), "-t", str(kind), "-D", str(work), "-s", str(seed), "-o", "dist", *TOOL_ONE],
                   check=True, capture_output=True)
    names = (work / "valid_parameter").read_text().split("\n")[:-1]
    matrices = [np.loadtxt(work / f"{name}_dist", ndmin=2) for name in names]
    return names, matrices


def test_labelled_search_equals_the_tool(quantize_tool, labelled_dir, tmp_path):
    series, labels = load_labelled(labelled_dir)
    found = symdyn.quantize(series, labels, seed=11, keep_matrices=True, **ONE)
    names, matrices = run_tool(quantize_tool, labelled_dir, 2, 11, tmp_path)
    assert [c.name for c in found] == names
    for c, m in zip(found, matrices):
        # The tool prints six significant digits.
        np.testing.assert_allclose(c.matrix, m, rtol=1e-5, atol=1e-9)
        assert c.ratio == pytest.approx(c.sae / c.discr)
        assert c.name.endswith("[" + " ".join(f"{x:f}" for x in c.cuts) + "]")
    ratios = [c.ratio for c in found]
    assert ratios == sorted(ratios)


def test_unlabelled_search_equals_the_tool_and_takes_2d_arrays(quantize_tool, labelled_dir, tmp_path):
    series, _ = load_labelled(labelled_dir)
    data = np.vstack(series[::3])
    work = tmp_path / "unlabelled"
    work.mkdir()
    np.savetxt(work / "dataset", data, fmt="%.4f")
    data = np.loadtxt(work / "dataset")
    names, _ = run_tool(quantize_tool, work, 0, 5, tmp_path)
    assert [c.name for c in symdyn.quantize(data, seed=5, **ONE)] == names
    assert symdyn.quantize(data, seed=5, **ONE)[0].matrix is None


def test_estimated_ranking_equals_the_tool_and_the_full_search_on_the_example(quantize_tool, labelled_dir, tmp_path):
    # The example is small: every candidate's pairs are drawn whole before
    # +-0.01 is reached, so the estimated ranking is the full one, and the
    # tool with --precision writes the same names.
    series, labels = load_labelled(labelled_dir)
    estimated = symdyn.quantize(series, labels, seed=3, precision=0.01, **ONE)
    full = symdyn.quantize(series, labels, seed=3, **ONE)
    assert [c.name for c in estimated] == [c.name for c in full]
    for c in estimated:
        assert c.matrix is None
        assert c.ratio == pytest.approx(c.sae / c.discr)
    work = tmp_path / "estimate"
    shutil.copytree(labelled_dir, work)
    done = subprocess.run([str(quantize_tool), "-t", "2", "-D", str(work), "-s", "3", "--precision", "0.01", *TOOL_ONE],
                          check=True, capture_output=True, text=True)
    assert (work / "valid_parameter").read_text().split("\n")[:-1] == [c.name for c in estimated]
    assert done.stderr.count("estimated ranking: ") == 1


def test_race_events_are_the_tools_verbose_rounds(quantize_tool, labelled_dir, tmp_path):
    # The events a race sends to Python are the rounds and drops the tool
    # prints under -v, and both write the same best three.
    series, labels = load_labelled(labelled_dir)
    events = []
    raced = symdyn.quantize(series, labels, seed=1, best=3, race=True, events=events.append)
    work = tmp_path / "race"
    shutil.copytree(labelled_dir, work)
    done = subprocess.run([str(quantize_tool), "-t", "2", "-D", str(work), "-s", "1", "-M", "3", "--race", "-v", "1",
                           "--no-progress"], check=True, capture_output=True, text=True)
    assert (work / "valid_parameter").read_text().split("\n")[:-1] == [c.name for c in raced[:3]]
    printed = [line for line in done.stdout.split("\n") if line.startswith("race round ")]
    ended = [e for e in events if e["event"] == "round_ended"]
    assert [f"race round {e['round']}: {e['open']} candidates, {e['open'] - e['dropped']} remain" for e in ended] == [
        line.split(" (best")[0] for line in printed]
    dropped = [e["name"] for e in events if e["event"] == "dropped"]
    assert dropped == [line.split("\t")[2] for line in done.stdout.split("\n") if line.startswith("\tdropped\t")]
    assert set(dropped) <= {c.name for c in raced[3:]}
    combinations = [e for e in events if e["event"] == "combination"]
    assert [e["index"] for e in combinations] == list(range(8))


def test_an_exception_in_the_events_callable_ends_the_search(labelled_dir):
    series, labels = load_labelled(labelled_dir)

    def refuse(event):
        raise KeyError("enough")

    with pytest.raises(KeyError, match="enough"):
        symdyn.quantize(series, labels, seed=1, events=refuse, **ONE)


def test_two_threads_search_at_once(labelled_dir):
    series, labels = load_labelled(labelled_dir)
    expected = [[c.name for c in symdyn.quantize(series, labels, seed=s, **ONE)] for s in (1, 2)]
    got = [None, None]

    def work(i):
        got[i] = [c.name for c in symdyn.quantize(series, labels, seed=i + 1, **ONE)]

    threads = [threading.Thread(target=work, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert got == expected


@pytest.mark.parametrize(
    "kwargs, error, argument",
    [
        (dict(series=[]), ValueError, "series"),
        (dict(series=[np.array([])]), ValueError, "series[0]"),
        (dict(series=[np.array([1.0, np.nan])]), ValueError, "series[0]"),
        (dict(series=[np.array(["a", "b"])]), TypeError, "series[0]"),
        (dict(series="abc"), TypeError, "series"),
        (dict(series=np.ones((2, 3)), labels=np.array([0])), ValueError, "labels"),
        (dict(series=np.ones((2, 3)), labels=np.array([0.5, 1.0])), TypeError, "labels"),
        (dict(series=np.ones((2, 3)), alphabet=(1, 3)), ValueError, "alphabet"),
        (dict(series=np.ones((2, 3)), alphabet=(4, 3)), ValueError, "alphabet"),
        (dict(series=np.ones((2, 3)), alphabet=3), TypeError, "alphabet"),
        (dict(series=np.ones((2, 3)), percentage=1.5), ValueError, "percentage"),
        (dict(series=np.ones((2, 3)), epsilon=0.1, alphabet=(2, 17)), ValueError, "alphabet"),
        (dict(series=np.ones((2, 3)), detrended=-1), ValueError, "detrended"),
        (dict(series=np.ones((2, 3)), precision=0.0), ValueError, "precision"),
        (dict(series=np.ones((2, 3)), precision=float("nan")), ValueError, "precision"),
        (dict(series=np.ones((2, 3)), precision=0.01, keep_matrices=True), ValueError, "keep_matrices"),
        (dict(series=np.ones((2, 3)), events=3), TypeError, "events"),
        (dict(series=np.ones((2, 3)), best=-1), ValueError, "best"),
        (dict(series=np.ones((2, 3)), best=2**32), ValueError, "best: invalid value 4294967296"),
        (dict(series=np.ones((2, 3)), detrended=2**32), ValueError, "detrended: invalid value 4294967296"),
    ],
)
def test_quantize_refuses_bad_input(kwargs, error, argument):
    with pytest.raises(error, match=argument.replace("[", r"\[").replace("]", r"\]")):
        symdyn.quantize(**kwargs)


@pytest.mark.parametrize(
    "kwargs, options",
    [
        (dict(alphabet=(1, 3)), ["-a", "1"]),
        (dict(alphabet=(2, 2**40)), ["-A", str(2**40)]),
        (dict(alphabet=(4, 3)), ["-a", "4", "-A", "3"]),
        (dict(percentage=1.5), ["-x", "1.5"]),
        (dict(epsilon=0.0), ["-e", "0"]),
        (dict(epsilon=0.1, alphabet=(2, 17)), ["-e", "0.1", "-A", "17"]),
        (dict(race=True), ["--race"]),
        (dict(race=True, best=0), ["--race", "-M", "0"]),
        (dict(race=True, best=2, precision=0.1), ["--race", "-M", "2", "--precision", "0.1"]),
        (dict(precision=0.0), ["--precision", "0"]),
    ],
)
def test_a_refused_setting_has_the_tools_message(kwargs, options, quantize_tool, labelled_dir, tmp_path):
    # One check serves both: the same setting gives the same message.
    work = tmp_path / "data"
    shutil.copytree(labelled_dir, work)
    done = subprocess.run([str(quantize_tool), "-t", "2", "-D", str(work), *options], capture_output=True, text=True)
    assert done.returncode == 1 and not (work / "valid_parameter").exists()
    tool_message = done.stderr.removeprefix("symdyn-quantize: ").rstrip("\n")
    series, labels = load_labelled(labelled_dir)
    with pytest.raises(ValueError) as refused:
        symdyn.quantize(series, labels, **kwargs)
    assert str(refused.value).split(": ", 1)[1] == tool_message


def test_symbolize_follows_the_bin_index_rule():
    # Cuts [0, 1]: below 0 -> 0, [0, 1) -> 1, from 1 on -> 2; a value on a cut goes up.
    values = np.array([-1.0, 0.0, 0.5, 1.0, 7.0])
    assert symdyn.symbolize(values, [0.0, 1.0]).tolist() == [0, 1, 1, 2, 2]
    assert symdyn.symbolize(values, []).tolist() == [0] * 5
    assert symdyn.symbolize(np.array([], dtype=float), [0.0]).dtype == np.uint32
    rng = np.random.default_rng(3)
    x = rng.normal(size=10000)
    cuts = np.sort(rng.normal(size=4))
    np.testing.assert_array_equal(symdyn.symbolize(x, cuts), np.searchsorted(cuts, x, side="right"))
    # Integer and float32 input is cast, not refused.
    assert symdyn.symbolize(np.arange(3, dtype=np.int32), [1]).tolist() == [0, 1, 1]


@pytest.mark.parametrize(
    "values, cuts, error, argument",
    [
        (np.ones((2, 2)), [0.0], ValueError, "values"),
        (np.array([0.0, np.nan]), [0.0], ValueError, "values"),
        (np.array(["x"]), [0.0], TypeError, "values"),
        (np.ones(3), [1.0, 0.0], ValueError, "cuts"),
        (np.ones(3), [np.inf], ValueError, "cuts"),
    ],
)
def test_symbolize_refuses_bad_input(values, cuts, error, argument):
    with pytest.raises(error, match=argument):
        symdyn.symbolize(values, cuts)
