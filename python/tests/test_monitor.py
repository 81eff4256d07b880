"""symdyn.Monitor and symdyn.sklearn.PFSAAnomalyDetector: chunking, files,
refusals, and a change of dynamics found where the values look the same."""

import pickle

import numpy as np
import pytest
from sklearn.base import clone
from sklearn.utils.estimator_checks import parametrize_with_checks

import symdyn
from symdyn.sklearn import PFSAAnomalyDetector


def ar1(n, phi, rng, level=0.0):
    """x(t) = phi x(t-1) + sqrt(1 - phi^2) e(t): N(0, 1) for every phi."""
    e = rng.standard_normal(n)
    x = np.empty(n)
    prev = e[0]
    c = np.sqrt(1 - phi * phi)
    for i in range(n):
        prev = phi * prev + c * e[i]
        x[i] = prev
    return x + level


@pytest.fixture(scope="module")
def fitted():
    rng = np.random.default_rng(1)
    return symdyn.Monitor.fit(ar1(40000, 0.6, rng), window=200, false_alarm_rate=0.01, seed=2)


def test_fit_calibrates_and_finds_the_change_of_correlation(fitted):
    m = fitted
    assert m.window == 200 and m.step == 200 and m.score == "combined"
    assert m.calibration_windows == 100 and m.calibration_alarms <= 1
    assert m.partition.alphabet_size == 3 and m.partition.name.startswith("D0N1[")
    assert m.model.num_states >= 1
    rng = np.random.default_rng(3)
    w = m.update(np.concatenate([ar1(4000, 0.6, rng), ar1(4000, -0.6, rng)]))
    assert w.dtype.names == ("end", "score", "alarm", "dynamics", "lags", "level", "spread", "fired")
    np.testing.assert_array_equal(w["end"], np.arange(1, 41) * 200)
    np.testing.assert_array_equal(w["alarm"], w["score"] > m.threshold)
    assert w["alarm"][20:].all()
    assert w["alarm"][:20].sum() <= 2


@pytest.mark.parametrize("step", [1, 70, 200, 450])
@pytest.mark.parametrize("score", ["combined", "glr", "excess-cross-entropy", "state-distance"])
def test_any_chunking_gives_the_windows_of_one_call(step, score):
    rng = np.random.default_rng(4)
    nominal = ar1(20000, 0.6, rng)
    m = symdyn.Monitor.fit(nominal, partition="D1N1[-0.500000 0.500000]", window=200, step=step, score=score, seed=1)
    x = np.concatenate([ar1(3000, 0.6, rng), ar1(3000, -0.6, rng)])
    whole = m.score_series(x)
    chunks = []
    i = 0
    while i < len(x):
        n = int(rng.integers(0, 500))
        chunks.append(m.update(x[i : i + n]))
        i += n
    parts = np.concatenate(chunks)
    np.testing.assert_array_equal(parts, whole)  # end, score bit for bit, alarm
    assert m.values_read == len(x) and m.symbols_read == len(x) - 1  # one differencing pass
    m.reset()
    np.testing.assert_array_equal(m.update(x), whole)


def test_save_load_pickle_give_the_same_monitor(fitted, tmp_path):
    path = tmp_path / "m.monitor"
    fitted.save(str(path))
    text = path.read_text()
    assert text.startswith("symdyn-monitor 2\n") and text == fitted.to_text()
    x = ar1(3000, -0.6, np.random.default_rng(5))
    expected = fitted.score_series(x)
    for other in (symdyn.Monitor.load(str(path)), pickle.loads(pickle.dumps(fitted))):
        assert other.threshold == fitted.threshold
        np.testing.assert_array_equal(other.score_series(x), expected)


@pytest.mark.parametrize(
    "change, message",
    [
        (("symdyn-monitor 2", "symdyn-monitor 7"), "line 1: monitor file version '7' is not supported"),
        (("window 200", "window many"), "line 4: expected the window as a whole number"),
        (("end\n", ""), "expected 'end', found the end of the file"),
    ],
)
def test_a_malformed_monitor_file_is_refused_with_its_line(fitted, tmp_path, change, message):
    path = tmp_path / "bad.monitor"
    path.write_text(fitted.to_text().replace(*change))
    with pytest.raises(ValueError, match=message):
        symdyn.Monitor.load(str(path))


@pytest.mark.parametrize(
    "series, kwargs, message",
    [
        (np.array([]), {}, "the nominal data hold no values"),
        (np.full(1000, 3.0), {}, "are all equal"),
        (np.r_[np.zeros(10), np.nan, np.zeros(10)], {}, "value 11 of nominal series 1 is not a finite number"),
        (np.arange(1000.0), {"window": 600}, "0 complete windows of 600 symbols"),
        (np.arange(1000.0), {"false_alarm_rate": 0.0}, "false_alarm_rate"),
        (np.arange(1000.0), {"score": "loud"}, "score"),
    ],
)
def test_fit_refuses_nominal_data_it_cannot_use(series, kwargs, message):
    with pytest.raises(ValueError, match=message):
        symdyn.Monitor.fit(series, **kwargs)


def test_update_refuses_nan_and_reads_nothing_of_that_chunk(fitted):
    m = pickle.loads(pickle.dumps(fitted))
    with pytest.raises(ValueError, match="value 2 of the chunk is not a finite number"):
        m.update([0.1, 0.2, np.nan])
    assert m.values_read == 0
    with pytest.raises(ValueError, match="symbol 3 at index 1 lies outside 0..2"):
        m.update_symbols([0, 3])


@parametrize_with_checks(
    [
        PFSAAnomalyDetector(random_state=0),
        PFSAAnomalyDetector(partition="D0N1[0.000000]", window=3, random_state=0),
    ]
)
def test_scikit_learn_checks(estimator, check):
    check(estimator)


def test_detector_flags_changed_series_and_follows_the_outlier_conventions():
    rng = np.random.default_rng(6)
    nominal = np.vstack([ar1(1000, 0.6, rng) for _ in range(40)])
    det = PFSAAnomalyDetector(window=250, false_alarm_rate=0.01, random_state=0).fit(nominal)
    assert det.window_ == 250 and det.step_ == 250 and det.offset_ == -det.threshold_
    assert det.realized_rate_ <= 0.01
    normal = np.vstack([ar1(1000, 0.6, rng) for _ in range(10)])
    changed = np.vstack([np.r_[ar1(500, 0.6, rng), ar1(500, -0.6, rng)] for _ in range(10)])
    X = np.vstack([normal, changed])
    np.testing.assert_array_equal(det.predict(changed), -np.ones(10))
    assert (det.predict(normal) == 1).sum() >= 8
    scores = det.score_samples(X)
    for row, s in zip(X, scores):
        assert s == -det.score_windows(row).max()
    np.testing.assert_allclose(det.decision_function(X), scores + det.threshold_)
    # The windows of a changed series say where: the second half.
    w = det.score_windows(changed[0])
    assert len(w) == 4 and (w[2:] > det.threshold_).all()
    assert clone(det).fit(nominal).threshold_ == det.threshold_
    assert isinstance(det.model_, symdyn.PFSA) and isinstance(det.partition_, symdyn.Partition)


# The settings refused in the words of symdyn-monitor fit (the library's one
# check), named as Python names them: Monitor.fit and the estimator alike.
SETTINGS = [
    ({"alphabet_size": 1}, ValueError, "alphabet_size: expected a whole number in 2..256, got '1'"),
    ({"window": 0}, ValueError, "window: expected a whole number in 1..4194304, got '0'"),
    ({"window": 2**40}, ValueError, "window: expected a whole number in 1..4194304, got '1099511627776'"),
    ({"window": 2**70}, ValueError, "window: expected a whole number in 1..4194304, got '1180591620717411303424'"),
    ({"step": 0}, ValueError, "step: expected a whole number in 1..4194304, got '0'"),
    ({"false_alarm_rate": 0.0}, ValueError, "false_alarm_rate: expected a number strictly between 0 and 1, got '0.0'"),
    ({"false_alarm_rate": float("nan")}, ValueError, "false_alarm_rate: expected a number strictly between 0 and 1, got 'nan'"),
    ({"step": 1.5}, TypeError, "step: expected an integer, got float"),
    ({"window": "200"}, TypeError, "window: expected an integer, got str"),
    ({"window": True}, TypeError, "window: expected an integer, got bool"),
    ({"false_alarm_rate": "0.1"}, TypeError, "false_alarm_rate: expected a real number, got str"),
]


@pytest.mark.parametrize("kwargs, error, message", SETTINGS)
def test_monitor_fit_refuses_settings_in_the_tools_words(kwargs, error, message):
    with pytest.raises(error) as caught:
        symdyn.Monitor.fit(np.arange(1000.0), **kwargs)
    assert str(caught.value) == message


@pytest.mark.parametrize("kwargs, error, message", [s for s in SETTINGS if "floor" not in s[0]])
def test_the_estimator_refuses_settings_in_the_same_words(kwargs, error, message):
    X = np.random.default_rng(0).standard_normal((40, 50))
    with pytest.raises(error) as caught:
        PFSAAnomalyDetector(**kwargs).fit(X)
    assert str(caught.value) == message


def test_score_and_floor_in_the_tools_words():
    with pytest.raises(ValueError) as caught:
        symdyn.Monitor.fit(np.arange(1000.0), score="GLR")
    assert str(caught.value) == "score: expected combined, glr, excess-cross-entropy or state-distance, got 'GLR'"
    with pytest.raises(ValueError) as caught:
        symdyn.Monitor.fit(np.arange(1000.0), floor=1)
    assert str(caught.value) == "floor: expected a number strictly between 0 and 1, got '1'"


def test_fit_warns_where_the_tool_notes_and_refuses_too_few_windows():
    rng = np.random.default_rng(7)
    # 50 held-out windows against a rate of 1/1000: not certified.
    with pytest.warns(symdyn.MonitorWarning, match=r"the 50 held-out windows cannot certify the rate asked"):
        symdyn.Monitor.fit(ar1(20000, 0.6, rng), window=200, seed=1)
    # 600 values: one held-out window, whose score as a threshold would let
    # about half of the nominal windows alarm.
    with pytest.raises(ValueError, match="give 1 complete window of 200 symbols .* needs at least 10"):
        symdyn.Monitor.fit(ar1(600, 0.6, rng), window=200, seed=1)


def test_update_on_bad_reject_raise_or_skip(fitted):
    x = ar1(1000, 0.6, np.random.default_rng(8))
    bad = np.r_[x[:650], np.nan, x[650:]]
    whole = fitted.score_series(x[:650])
    m = pickle.loads(pickle.dumps(fitted))
    with pytest.raises(ValueError, match="value 650 of the chunk is not a finite number"):
        m.update(bad)
    assert m.values_read == 0  # "reject": nothing of the chunk read
    with pytest.raises(symdyn.MonitorValueError) as caught:
        m.update(bad, on_bad="raise")
    assert caught.value.index == 650 and m.values_read == 650
    np.testing.assert_array_equal(caught.value.windows, whole)  # the windows before it, as the tool writes them
    m.reset()
    skipped = m.update(bad, on_bad="skip")
    np.testing.assert_array_equal(skipped, fitted.score_series(x))
    assert m.values_skipped == 1 and m.values_read == 1000
    with pytest.raises(ValueError, match="on_bad: expected 'reject', 'raise' or 'skip', got 'drop'"):
        m.update(x, on_bad="drop")


@pytest.fixture(scope="module")
def channels_fitted():
    """Three AR(1) channels, one column each."""
    rng = np.random.default_rng(11)
    table = np.column_stack([ar1(20000, 0.5, rng), ar1(20000, 0.9, rng), ar1(20000, 0.0, rng)])
    with pytest.warns(symdyn.MonitorWarning, match="^channel "):
        mon = symdyn.Monitor.fit(table, channels=["temp", "flow", "level"], window=200, seed=1)
    return mon, rng


def test_a_table_gives_one_monitor_per_column_and_names_the_channel_that_changed(channels_fitted):
    mon, rng = channels_fitted
    assert isinstance(mon, symdyn.ChannelMonitor)
    assert mon.channels == ["temp", "flow", "level"]
    assert mon.false_alarm_rate == 1e-3
    assert mon.channel_false_alarm_rate == pytest.approx(1e-3 / 3)
    assert mon.calibration_windows == 50 and mon.calibration_alarms <= 1
    flow = np.concatenate([ar1(2000, 0.9, rng), ar1(2000, -0.9, rng)])
    new = np.column_stack([ar1(4000, 0.5, rng), flow, ar1(4000, 0.0, rng)])
    w = mon.score_series(new)
    assert w.dtype.names == ("end", "alarm", "scores", "above")
    assert w["scores"].shape == (20, 3)
    assert not w["alarm"][w["end"] <= 2000].any()
    late = w[w["end"] >= 2400]
    assert late["alarm"].all()
    assert late["above"][:, 1].all() and not late["above"][:, [0, 2]].any()
    # Each channel scores as its own monitor would.
    np.testing.assert_array_equal(w["scores"][:, 1], mon.channel("flow").score_series(flow)["score"])
    np.testing.assert_array_equal(w["alarm"], w["above"].any(axis=1))
    # Rows in chunks of any size give the windows of one call.
    mon.reset()
    parts = [mon.update(new[a:b]) for a, b in [(0, 1), (1, 333), (333, 2500), (2500, 4000)]]
    joined = np.concatenate(parts)
    np.testing.assert_array_equal(joined["scores"], w["scores"])
    np.testing.assert_array_equal(joined["end"], w["end"])
    assert mon.rows_read == 4000
    # Why: each channel's windows above its threshold, in its own monitor's
    # words, by window end; here only flow's, one per alarmed window.
    why = mon.explain(new, top=2)
    assert [e["channel"] for e in why] == ["flow"] * int(w["above"][:, 1].sum())
    assert [e["end"] for e in why] == w["end"][w["above"][:, 1]].tolist()
    own = mon.channel("flow").explain(flow, top=2)
    assert [{k: v for k, v in e.items() if k != "channel"} for e in why] == own
    with pytest.raises(ValueError, match="values"):
        mon.explain(new[:, :2])


def test_channels_file_pickle_and_bad_rows(channels_fitted, tmp_path):
    mon, rng = channels_fitted
    path = str(tmp_path / "plant.monitor")
    mon.save(path)
    back = symdyn.Monitor.load(path)
    assert isinstance(back, symdyn.ChannelMonitor)
    assert back.to_text() == mon.to_text()
    assert pickle.loads(pickle.dumps(mon)).to_text() == mon.to_text()
    assert isinstance(symdyn.Monitor.from_text(mon.channel(0).to_text()), symdyn.Monitor)
    rows = np.column_stack([ar1(1000, 0.5, rng), ar1(1000, 0.9, rng), ar1(1000, 0.0, rng)])
    rows[450, 2] = np.nan
    fresh = symdyn.Monitor.load(path)
    with pytest.raises(ValueError, match="row 450 of the chunk: the value of channel level is not a finite number"):
        fresh.update(rows)
    assert fresh.rows_read == 0
    with pytest.raises(symdyn.MonitorValueError) as caught:
        fresh.update(rows, on_bad="raise")
    assert caught.value.index == 450 and list(caught.value.windows["end"]) == [200, 400]
    fresh.reset()
    assert len(fresh.update(rows, on_bad="skip")) == 4 and fresh.rows_skipped == 1
    with pytest.raises(ValueError, match="expected 3 columns"):
        fresh.update(rows[:, :2])
    with pytest.raises(ValueError, match="channels: 2 names for 3 columns"):
        symdyn.Monitor.fit(rows, channels=["a", "b"])
    with pytest.raises(ValueError, match="expected a 2-D array"):
        symdyn.Monitor.fit(rows[:, 0], channels=True)


# The planted fixture of the library's and the tool's tests
# (tests/monitor/planted_emission.hpp): three states over two symbols that
# count the 1s since the last 0; the model's state 1 emits 0 with probability
# 0.8, the data's with 0.2.
PLANTED = """symdyn-monitor 1
partition D0N0[0.500000]
normalization 0 1
window 400
step 400
score glr
floor 0.0001
threshold 30
calibration 0.001 100 0
model 3 2
0.5 0.5 : 0 1
0.8 0.2 : 0 2
0.3 0.7 : 0 2
end
"""


def test_a_planted_change_in_one_states_emission_is_named_as_that_state():
    rows = [0.5, 0.2, 0.3]  # the data's probability of symbol 0 in each state
    rng = np.random.default_rng(7)
    u = rng.random(4000)
    values, q = np.empty(4000), 0
    for i in range(4000):
        s = 0 if u[i] < rows[q] else 1
        values[i] = s
        q = 0 if s == 0 else min(q + 1, 2)
    m = symdyn.Monitor.from_text(PLANTED)
    why = m.explain(values)
    alarmed = m.update(values)["alarm"]
    assert len(why) == alarmed.sum() >= 9
    for e in why:
        top = e["cells"][0]
        assert (top["state"], top["symbol"]) == (1, 1), e
        assert top["observed"] > 2 * top["expected"]
        assert e["fired"] is None  # the glr score has no terms
