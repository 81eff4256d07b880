"""Symbolic strings, models, inference and string sets on known processes."""

import math
import pathlib
import pickle
import re
import shutil
import subprocess
import sys
import threading

import numpy as np
import pytest

import symdyn
from conftest import ROOT, golden_mean

# Golden mean: stationary (1/1.4, 0.4/1.4); entropy rate pi0 * H(0.6, 0.4).
PI0 = 1 / 1.4
H_GOLDEN = PI0 * -(0.6 * math.log2(0.6) + 0.4 * math.log2(0.4))  # 0.6935 bits


def test_model_arrays_stationary_and_chain_text_round_trip():
    m = golden_mean()
    assert m.num_states == 2
    np.testing.assert_allclose(m.emission, [[0.6, 0.4], [1.0, 0.0]])
    np.testing.assert_array_equal(m.transition, [[0, 1], [0, -1]])
    np.testing.assert_allclose(m.stationary(), [PI0, 1 - PI0], atol=1e-3)
    text = m.chain_text()
    assert "PITILDE" in text and "CONNX" in text
    back = symdyn.PFSA.from_chain_text(text)
    np.testing.assert_allclose(back.emission, m.emission)
    np.testing.assert_array_equal(back.transition, m.transition)


def test_generate_is_seeded_and_follows_the_process():
    m = golden_mean()
    n = 100000
    x = m.generate(n, seed=4)
    assert x.dtype == np.uint32 and x.shape == (n,)
    np.testing.assert_array_equal(x, m.generate(n, seed=4))
    assert not np.any((x[:-1] == 1) & (x[1:] == 1))  # "11" never occurs
    # P(1) = pi0 * 0.4 = 0.2857; five standard errors of n draws.
    assert abs(x.mean() - PI0 * 0.4) < 5 * math.sqrt(0.25 / n)
    assert m.generate(0).size == 0


def test_symbolic_string_norms_sync_word_and_entropy_rate():
    x = golden_mean().generate(50000, seed=9)
    s = symdyn.SymbolicString(x, 2)
    assert len(s) == 50000 and s.alphabet_size == 2
    np.testing.assert_array_equal(s.symbols, x)
    # After a 0 the process is in state 0 for certain (both states go to 0
    # on 0): [0], the first word after the empty one, synchronizes.
    assert s.sync_word().tolist() == [0]
    assert s.entropy_rate() == pytest.approx(H_GOLDEN, abs=0.02)
    # Frequency norm: L2 deviation of (0.714, 0.286) from (0.5, 0.5).
    assert s.norm() == pytest.approx(math.sqrt(2) * (PI0 * 0.4 - 0.5) * -1, abs=0.01)
    assert s.norm(3) > 0 and s.reflected_norm(3) > 0


def test_inference_recovers_the_two_state_source():
    x = golden_mean().generate(20000, seed=42)
    m = symdyn.infer(x, 2, seed=1)
    assert m.num_states == 2
    np.testing.assert_allclose(np.sort(m.emission[:, 0]), [0.6, 1.0], atol=0.03)
    multi = symdyn.infer_multi([x[:10000], x[10000:]], 2, seed=1)
    assert multi.num_states == 2
    # The same with the tolerance grid as the only structure search.
    grid = symdyn.infer(x, 2, params={"structure_test": False}, seed=1)
    assert grid.num_states == 2


def test_cross_inference_returns_a_model():
    x = golden_mean().generate(20000, seed=3)
    y = np.roll(x, -1)  # the next symbol of x: fully predictable from the state
    m = symdyn.infer_cross(x, y, 2, 2, seed=2)
    assert m.num_states >= 1 and m.emission.shape == (m.num_states, 2)
    np.testing.assert_allclose(m.emission.sum(axis=1), 1.0, atol=1e-6)


def test_cross_model_over_unequal_alphabets_and_its_pickle():
    # The states read a fair coin x; each predicts y_t = x_(t-1) + x_(t-2),
    # three symbols, fixed by the last two tosses. Declared alphabets 3 and 4:
    # the successors have one column per symbol of x's alphabet (-1 for the
    # symbol x never shows), the emission one per symbol of y's.
    x = np.random.default_rng(4).integers(0, 2, 20000)
    y = np.concatenate([[0, 0], x[1:-1] + x[:-2]])
    m = symdyn.infer_cross(x, y, 3, 4, params={"use_gamma": False}, seed=2)
    n = m.num_states
    assert n >= 3
    assert m.transition.shape == (n, 3) and m.emission.shape == (n, 4)
    assert (m.transition[:, :2] >= 0).all() and (m.transition[:, 2] == -1).all()
    assert (m.emission[:, 3] == 0).all()
    np.testing.assert_allclose(m.emission.max(axis=1), 1.0, atol=0.01)
    back = pickle.loads(pickle.dumps(m))
    np.testing.assert_array_equal(back.emission, m.emission)
    np.testing.assert_array_equal(back.transition, m.transition)
    # Still a cross model: what needs a model of one stream refuses it.
    for model in (m, back):
        for call in (lambda: model.generate(10), lambda: model.log_likelihood(x[:10]), model.entropy_rate,
                     model.stationary):
            with pytest.raises(TypeError, match="cross model"):
                call()
    # A plain model pickles as before.
    plain = pickle.loads(pickle.dumps(golden_mean()))
    np.testing.assert_array_equal(plain.transition, golden_mean().transition)
    assert plain.generate(5, seed=1).shape == (5,)


def test_inference_memory_follows_the_symbols_seen():
    # 3000 symbols of a two-symbol source declared over 65536 symbols: the
    # inference runs over the two it sees, in a process limited to 2 GiB of
    # address space, and the model is widened back to the declared alphabet.
    code = (
        "import resource, numpy as np, symdyn\n"
        "resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))\n"
        "x = symdyn.PFSA([[0.6, 0.4], [1.0, 0.0]], [[0, 1], [0, -1]]).generate(3000, seed=1)\n"
        "m = symdyn.infer(x * 7, 65536, seed=1)\n"
        "assert m.emission.shape == (m.num_states, 65536)\n"
        "assert m.transition.shape == (m.num_states, 65536)\n"
        "assert (m.transition[:, 1] == -1).all() and (m.emission[:, 1] == 0).all()\n"
        "# The same model as over the alphabet {0, 1}, its columns moved to 0 and 7.\n"
        "small = symdyn.infer(x, 2, seed=1)\n"
        "assert (m.emission[:, [0, 7]] == small.emission).all()\n"
        "assert (m.transition[:, [0, 7]] == small.transition).all()\n"
    )
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr


def test_draw_runs_graphviz(tmp_path):
    if shutil.which("dot") is None:
        pytest.fail("Graphviz dot is needed")
    out = golden_mean().draw(str(tmp_path / "golden.svg"))
    assert out == str(tmp_path / "golden.svg")
    assert "<svg" in pathlib.Path(out).read_text()
    assert (tmp_path / "golden.dot").is_file()
    with pytest.raises(ValueError, match="format"):
        golden_mean().draw(str(tmp_path / "x"), format="../x")
    # A cross model's edges read x's two symbols, its rows are over y's three:
    # edges labelled by the symbol alone, each state beside a box of its row.
    x = np.random.default_rng(4).integers(0, 2, 5000)
    y = np.concatenate([[0, 0], x[1:-1] + x[:-2]])
    cross = symdyn.infer_cross(x, y, 2, 3, params={"use_gamma": False}, seed=2)
    svg = pathlib.Path(cross.draw(str(tmp_path / "cross.svg"))).read_text()
    texts = re.findall(r"<text[^>]*>([^<]*)</text>", svg)
    boxes = [t for t in texts if t.startswith("[")]
    assert len(boxes) == cross.num_states and all(len(b.strip("[]").split()) == 3 for b in boxes), texts
    assert {t for t in texts if not t.startswith("[") and "(" in t} == set(), texts
    assert {"0", "1"} <= set(texts), texts


def test_drawings_show_in_a_browser(tmp_path):
    """A drawing, as SVG and as PNG, shows whole in headless Chromium at a
    sensible size, with its probabilities written with a decimal point."""
    import sys

    sys.path.insert(0, str(ROOT / "tests" / "docs"))
    import headless

    if headless.chromium() is None or shutil.which("dot") is None:
        pytest.fail("Chromium and Graphviz dot are needed (scripts/install_deps.sh installs them)")
    noisy = symdyn.PFSA([[0.7, 0.2, 0.1], [0.1, 0.1, 0.8], [0.3, 0.4, 0.3]], [[1, 0, 2], [2, 1, 0], [0, 2, 1]])
    images = [noisy.draw(str(tmp_path / "noisy.svg")), noisy.draw(str(tmp_path / "noisy.png"), format="png")]
    for shown in headless.show(images, tmp_path / "browser"):
        assert headless.blank_reason(shown) is None, (shown["path"], headless.blank_reason(shown))
        width, height = shown["natural"]
        assert 100 <= width <= 1200 and 100 <= height <= 1200, (shown["path"], shown["natural"])
    svg = pathlib.Path(images[0]).read_text()
    assert "0(0.70)" in svg and "0,70" not in svg


def test_a_model_shows_in_a_notebook_as_its_drawing(tmp_path):
    """A notebook shows a PFSA through _repr_svg_: an inline <svg> element (no
    XML prolog) that renders whole in Chromium, at the drawing's own size of a
    few hundred points, and shrinks to a narrow column instead of overflowing
    it."""
    import sys

    sys.path.insert(0, str(ROOT / "tests" / "docs"))
    import headless

    if headless.chromium() is None or shutil.which("dot") is None:
        pytest.fail("Chromium and Graphviz dot are needed (scripts/install_deps.sh installs them)")
    noisy = symdyn.PFSA([[0.7, 0.2, 0.1], [0.1, 0.1, 0.8], [0.3, 0.4, 0.3]], [[1, 0, 2], [2, 1, 0], [0, 2, 1]])
    svg = noisy._repr_svg_()
    assert svg.startswith("<svg") and "max-width: 100%" in svg
    assert svg.count('class="node"') == 3 and "0(0.70)" in svg
    shown_file = tmp_path / "shown.svg"
    shown_file.write_text(svg)
    (shown,) = headless.show([shown_file], tmp_path / "browser")
    assert headless.blank_reason(shown) is None, headless.blank_reason(shown)
    width, height = shown["natural"]
    assert 100 <= width <= 1200 and 100 <= height <= 1200, shown["natural"]


def test_a_model_without_graphviz_shows_as_text(monkeypatch):
    """Without dot the display falls back to the text form (None), instead of
    a traceback in the notebook."""
    monkeypatch.setenv("PATH", "/nonexistent")
    assert golden_mean()._repr_svg_() is None


def test_string_set_and_embedding():
    m = golden_mean()
    fair = symdyn.PFSA(np.array([[0.5, 0.5]]), np.array([[0, 0]]))
    strings = [m.generate(3000, seed=i) for i in range(2)] + [fair.generate(3000, seed=i) for i in range(2)]
    d, points = symdyn.string_set(strings, 2, repeats=2, depth=2, seed=5)
    assert d.shape == (4, 4) and points.shape[0] == 4
    d2, _ = symdyn.string_set(strings, 2, repeats=2, depth=2, seed=5)
    np.testing.assert_array_equal(d, d2)
    # Three points on a line at 0, 3 and 5: one dimension reproduces them.
    line = np.array([[0, 3, 5], [3, 0, 2], [5, 2, 0]], dtype=float)
    p = symdyn.embed(line)
    assert p.shape == (3, 1)
    np.testing.assert_allclose(np.abs(p[:, 0] - p[0, 0]), [0, 3, 5], atol=1e-9)


def test_two_threads_infer_at_once():
    x = golden_mean().generate(20000, seed=42)
    expected = symdyn.infer(x, 2, seed=1).emission
    got = [None, None]

    def work(i):
        got[i] = symdyn.infer(x, 2, seed=1).emission

    threads = [threading.Thread(target=work, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for g in got:
        np.testing.assert_array_equal(g, expected)


@pytest.mark.parametrize(
    "call, error, argument",
    [
        (lambda: symdyn.SymbolicString(np.array([0, 2]), 2), ValueError, "symbols"),
        (lambda: symdyn.SymbolicString(np.array([0.5]), 2), TypeError, "symbols"),
        (lambda: symdyn.SymbolicString(np.array([[0]]), 2), ValueError, "symbols"),
        (lambda: symdyn.SymbolicString(np.array([0]), 0), ValueError, "alphabet_size"),
        (lambda: symdyn.SymbolicString(np.array([], dtype=int), 2).sync_word(), ValueError, "sync_word"),
        (lambda: symdyn.PFSA(np.array([[0.5, 0.6]]), np.array([[0, 0]])), ValueError, "emission"),
        (lambda: symdyn.PFSA(np.array([[0.5, np.nan]]), np.array([[0, 0]])), ValueError, "emission"),
        (lambda: symdyn.PFSA(np.array([[0.5, 0.5]]), np.array([[0, 1]])), ValueError, "transition"),
        (lambda: symdyn.PFSA(np.array([[0.5, 0.5]]), np.array([[0, 0, 0]])), ValueError, "transition"),
        (lambda: symdyn.PFSA(np.array([[0.5, 0.5]]), np.array([[0.0, 0.0]])), TypeError, "transition"),
        (lambda: symdyn.PFSA.from_file("/nonexistent/model"), ValueError, "path"),
        (lambda: symdyn.PFSA.from_chain_text("nothing"), ValueError, "text"),
        (lambda: golden_mean().generate(-1), ValueError, "n"),
        (lambda: symdyn.infer(np.array([], dtype=int), 2), ValueError, "symbols"),
        (lambda: symdyn.infer(np.array([0, 3]), 2), ValueError, "symbols"),
        (lambda: symdyn.infer(np.array([0, 1]), 2, params={"eps_mn": 0.1}), ValueError, "params"),
        (lambda: symdyn.infer(np.array([0, 1]), 2, params={"eps_min": "a"}), TypeError, "params"),
        (lambda: symdyn.infer(np.array([0, 1]), 2, params={"structure_test": "a"}), TypeError, "params"),
        (lambda: symdyn.infer(np.array([0, 1]), 2, params={"eps_step": 1e-300}), ValueError, "eps_step"),
        (lambda: symdyn.infer(np.zeros(100, dtype=int), 2), ValueError, "symbols: every symbol is 0"),
        (lambda: symdyn.infer_multi([np.ones(50, dtype=int)] * 2, 2), ValueError, "streams: every symbol is 1"),
        (lambda: golden_mean().generate(2**62), ValueError, "n: must be at most"),
        (lambda: symdyn.infer_cross(np.array([0, 1]), np.array([0]), 2, 2), ValueError, "symbols2"),
        (lambda: symdyn.infer_multi([], 2), ValueError, "streams"),
        (lambda: golden_mean().log_likelihoods([np.array([0, 1]), np.array([2])]), ValueError, r"streams\[1\]"),
        (lambda: golden_mean().log_likelihoods("01"), TypeError, "streams"),
        (lambda: golden_mean().log_likelihoods([np.array([0])], floor=-0.5), ValueError, "floor"),
        (lambda: symdyn.string_set([np.array([0, 1])], 2), ValueError, "strings"),
        (lambda: symdyn.embed(np.ones((2, 3))), ValueError, "matrix"),
    ],
)
def test_bad_input_raises(call, error, argument):
    with pytest.raises(error, match=argument):
        call()


# The library's one range check of the inference settings, with the names the
# params dict uses: the messages are those the C++ check gives (GParam.
# OneRangeCheck) with the file's keys.
@pytest.mark.parametrize(
    "params, message",
    [
        ({"test_length": 16777217}, "test_length must lie in 0..16777216, got 16777217"),
        ({"eps_min": -0.5}, "eps_min must be a finite number at least 0, got -0.5"),
        ({"eps_step": 1e-300}, "eps_step 1e-300 is too small for the range eps_min..eps_max (at most 100000 tolerances)"),
        ({"sync_prefix_length": 65537}, "sync_prefix_length must lie in 0..65536, got 65537"),
        (
            {"evaluation_depth": 25},
            "evaluation_depth must lie in 0..24 for an alphabet of 2 symbols (a norm of depth d enumerates 2^d words, "
            "at most 16777216), got 25",
        ),
        ({"evaluation_depth": -1}, "evaluation_depth must be an integer in 0..4294967295, got -1"),
    ],
)
def test_inference_settings_are_checked_once(params, message):
    x = golden_mean().generate(500, seed=1)
    for call in (
        lambda: symdyn.infer(x, 2, params=params),
        lambda: symdyn.infer_multi([x], 2, params=params),
        lambda: symdyn.infer_cross(x, x, 2, 2, params=params),
    ):
        with pytest.raises(ValueError) as raised:
            call()
        assert str(raised.value) == "params: " + message


def test_log_likelihoods_score_many_streams_as_one_at_a_time():
    # Golden mean: stationary (5/7, 2/7); "10" = 2/7 * 1, "0" alone 5/7 * 0.6 + 2/7.
    model = golden_mean()
    streams = [np.array([1, 0]), np.array([], dtype=int), np.array([0]), np.array([1, 1]), model.generate(3000, seed=5)]
    got = model.log_likelihoods(streams)
    assert got.dtype == np.float64 and got.shape == (5,)
    np.testing.assert_allclose(got[:3], [np.log(2 / 7), 0.0, np.log(5 / 7 * 0.6 + 2 / 7)], rtol=1e-12)
    assert np.isneginf(got[3])
    np.testing.assert_array_equal(got, [model.log_likelihood(s) for s in streams])
    floored = model.log_likelihoods(streams, floor=0.01)
    np.testing.assert_array_equal(floored, [model.log_likelihood(s, floor=0.01) for s in streams])
    assert np.isfinite(floored).all()
    rows = np.vstack([model.generate(50, seed=s) for s in range(4)])
    np.testing.assert_array_equal(model.log_likelihoods(rows), model.log_likelihoods(list(rows)))
    # 3 * 10^5 symbols: scored by the thread team.
    many = [model.generate(5000, seed=s) for s in range(60)]
    np.testing.assert_array_equal(model.log_likelihoods(many), [model.log_likelihood(s) for s in many])


def test_a_forbidden_transition_emits_with_its_probability_and_keeps_the_state():
    # State 0's symbol 1 is forbidden yet has probability 0.4: generate emits
    # it and stays, and log_likelihood scores the same process, so the
    # information per symbol of a long stream approaches entropy_rate
    # (sd of the mean over 2 * 10^5 symbols about 0.002 bits; tolerance 0.01).
    model = symdyn.PFSA(np.array([[0.6, 0.4], [0.5, 0.5]]), np.array([[1, -1], [0, 0]]))
    x = model.generate(200000, seed=7)
    assert np.isfinite(model.log_likelihood(x))
    assert -model.log_likelihood(x) / np.log(2) / len(x) == pytest.approx(model.entropy_rate(), abs=0.01)


def even_process():
    """Runs of 1s of even length: rate 2/3, no finite context fixes the parity."""
    return symdyn.PFSA([[0.5, 0.5], [0.0, 1.0]], [[0, 1], [-1, 0]])


def test_entropy_rates_of_models_and_streams():
    # Exact model rates: the golden mean, and the even process.
    assert golden_mean().entropy_rate() == pytest.approx(H_GOLDEN, abs=1e-9)
    assert even_process().entropy_rate() == pytest.approx(2 / 3, abs=1e-9)
    x = even_process().generate(40000, seed=3)
    s = symdyn.SymbolicString(x, 2)
    # The consistent estimate meets the rate; the contexts after the
    # synchronizing word (contexts_entropy) miss the parity.
    assert s.entropy_rate() == pytest.approx(2 / 3, abs=0.015)
    assert s.contexts_entropy() - 2 / 3 > 0.1
    assert s.contexts_entropy(6) > 0.7
    # One stream, the same as a SymbolicString, as a list, or in pieces.
    assert symdyn.entropy_rate(x, 2) == s.entropy_rate()
    assert symdyn.entropy_rate(s, 2) == s.entropy_rate()
    assert symdyn.entropy_rate(x.tolist(), 2) == s.entropy_rate()
    pieces = [x[:20000], x[20000:]]
    assert symdyn.entropy_rate(pieces, 2) == pytest.approx(2 / 3, abs=0.015)
    assert symdyn.entropy_rate(np.stack(pieces), 2) == symdyn.entropy_rate(pieces, 2)
    with pytest.raises(ValueError, match="streams"):
        symdyn.entropy_rate([0, 1, 2], 2)
    with pytest.raises(ValueError, match="alphabet_size"):
        symdyn.entropy_rate(x, 0)
