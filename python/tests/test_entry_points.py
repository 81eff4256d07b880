"""Every entry point behaves alike: the search's refusals from Python are the
tool's, names read back under a comma-decimal locale, the library's notices
go through sys.stdout, and the estimators' tags reach scikit-learn."""

import contextlib
import io
import locale
import logging
import os
import pathlib
import subprocess
import tempfile
import threading
import warnings

import numpy as np
import pytest

import symdyn

# Two labelled series, hand-made: 0.1-steps around 0 and around 1.
TWO = np.array([[0.0, 0.1, 0.2, 0.1, 0.0, -0.1], [1.0, 1.1, 0.9, 1.2, 1.0, 0.8]])


@pytest.mark.parametrize(
    "kwargs, argument, message",
    [
        (dict(series=TWO, labels=np.array([0, 1]), alphabet=(2, 1000)), "alphabet",
         "invalid --alphabetSize-high 1000: must be at most 128"),
        (dict(series=TWO[:1]), "series", "no pair of series with different labels (one series, so one class), so no partition can be ranked"),
        (dict(series=TWO, labels=np.array([3, 3])), "labels",
         "no pair of series with different labels (every series has the label 3, so one class), so no partition can be ranked"),
        (dict(series=[np.array([1.0]), np.array([2.0])]), "alphabet",
         "invalid --alphabetSize-high 3: the dataset holds only 2 values"),
        (dict(series=TWO, epsilon=0.0), "epsilon", "invalid --epsilon 0: must be -1 or a positive resolution"),
        (dict(series=TWO, percentage=1.5), "percentage", "invalid --percentage 1.5: must lie in [0, 1]"),
    ],
)
def test_quantize_refuses_as_the_tool_does(kwargs, argument, message):
    with pytest.raises(ValueError) as error:
        symdyn.quantize(**kwargs)
    assert str(error.value) == f"{argument}: {message}"


def test_the_tool_gives_the_same_messages(quantize_tool, tmp_path):
    (tmp_path / "dataset").write_text("1.0\n2.0\n")
    out = subprocess.run([str(quantize_tool), "-t", "0", "-D", str(tmp_path)], capture_output=True, text=True)
    assert out.returncode == 1
    assert out.stderr == "symdyn-quantize: invalid --alphabetSize-high 3: the dataset holds only 2 values\n"
    out = subprocess.run([str(quantize_tool), "-t", "0", "-D", str(tmp_path), "-A", "1000"],
                         capture_output=True, text=True)
    assert out.stderr == "symdyn-quantize: invalid --alphabetSize-high 1000: must be at most 128\n"


def test_partition_search_refuses_one_label():
    from symdyn.sklearn import PartitionSearch

    with pytest.raises(ValueError, match="labels: no pair of series with different labels"):
        PartitionSearch(alphabet=(2, 2)).fit(TWO, [1, 1])


def comma_locale():
    """Sets de_DE.UTF-8 (built with localedef into a scratch LOCPATH when the
    system lacks it); None when it cannot be had."""
    try:
        return locale.setlocale(locale.LC_ALL, "de_DE.UTF-8")
    except locale.Error:
        pass
    where = pathlib.Path(tempfile.gettempdir()) / "symdyn_locales"
    where.mkdir(exist_ok=True)
    if not (where / "de_DE.UTF-8").exists():
        subprocess.run(["localedef", "-i", "de_DE", "-f", "UTF-8", str(where / "de_DE.UTF-8")], capture_output=True)
    os.environ["LOCPATH"] = str(where)
    try:
        return locale.setlocale(locale.LC_ALL, "de_DE.UTF-8")
    except locale.Error:
        return None


def test_names_are_the_same_text_in_a_comma_decimal_locale():
    labels = np.array([0, 1])
    in_c = [c.name for c in symdyn.quantize(TWO, labels, seed=1)]
    saved = locale.setlocale(locale.LC_ALL)
    try:
        if comma_locale() is None:
            pytest.skip("the locale de_DE.UTF-8 is not installed and cannot be built")
        assert locale.format_string("%.1f", 0.5) == "0,5"
        found = symdyn.quantize(TWO, labels, seed=1)
        names = [c.name for c in found]
        parsed = [symdyn.Partition.from_name(n).name for n in names]
        made = symdyn.Partition([-0.106368, 0.5]).name
    finally:
        locale.setlocale(locale.LC_ALL, saved)
    assert names == in_c
    assert parsed == names
    assert made == "D0N0[-0.106368 0.500000]"


def test_library_notices_go_to_the_symdyn_logger_not_stdout(capfd, caplog):
    x = np.random.default_rng(1).integers(0, 2, size=2000)
    captured = io.StringIO()
    with caplog.at_level(logging.INFO, logger="symdyn"), contextlib.redirect_stdout(captured):
        symdyn.infer_multi([x[:1000], x[1000:]], 2, seed=1)
    assert captured.getvalue() == ""
    assert capfd.readouterr().out == ""
    assert [(r.name, r.levelno, r.getMessage()) for r in caplog.records] == [
        ("symdyn", logging.INFO, "multi-stream Trevane..")]


def test_monitor_fit_shows_no_library_notice(capfd, caplog):
    x = np.random.default_rng(3).normal(size=4000)
    captured = io.StringIO()
    with caplog.at_level(logging.DEBUG, logger="symdyn"), contextlib.redirect_stdout(captured), \
            warnings.catch_warnings():
        # Every library notice would raise here; the rate note on so few
        # held-out windows is the monitor's own warning, not a notice.
        warnings.simplefilter("error")
        warnings.simplefilter("ignore", symdyn.MonitorWarning)
        symdyn.Monitor.fit(x, window=200, false_alarm_rate=0.1, seed=1)
    assert captured.getvalue() == ""
    assert capfd.readouterr().out == ""
    assert caplog.records == []


def test_estimator_tags_for_releases_that_read_sklearn_tags():
    """Releases from 1.6 on read __sklearn_tags__ instead of _more_tags; the
    same tags reach them (shown on a stand-in of their Tags object)."""
    from types import SimpleNamespace

    from symdyn.sklearn import PartitionSearch, PFSAClassifier, SymbolicKNeighborsClassifier
    from symdyn.sklearn._common import MoreTagsMixin, apply_more_tags

    def blank():
        return SimpleNamespace(non_deterministic=False, classifier_tags=SimpleNamespace(poor_score=False),
                               transformer_tags=SimpleNamespace(preserves_dtype=["float64"]),
                               input_tags=SimpleNamespace(allow_nan=False))

    search = apply_more_tags(blank(), PartitionSearch()._more_tags())
    assert search.transformer_tags.preserves_dtype == []
    for classifier in (SymbolicKNeighborsClassifier(), PFSAClassifier()):
        assert isinstance(classifier, MoreTagsMixin)
        tags = apply_more_tags(blank(), classifier._more_tags())
        assert tags.classifier_tags.poor_score is True


def test_library_notices_from_threads_at_once(capfd, caplog):
    """Threads that report notices with the GIL released each reach the
    logger whole, and nothing reaches standard output."""
    x = np.random.default_rng(2).integers(0, 2, size=2000)
    streams = [x[:1000], x[1000:]]
    captured = io.StringIO()

    def work():
        for _ in range(3):
            symdyn.infer_multi(streams, 2, seed=1)

    with caplog.at_level(logging.INFO, logger="symdyn"), contextlib.redirect_stdout(captured):
        threads = [threading.Thread(target=work) for _ in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    assert [r.getMessage() for r in caplog.records] == ["multi-stream Trevane.."] * 12
    assert captured.getvalue() == ""
    assert capfd.readouterr().out == ""


# A ternary five-state source on which the grown candidates of the parameter
# form have a state that no counting pass reaches: the inference falls back to
# uniform probabilities for it and reports the candidate's dump.
FALLBACK_SOURCE = (
    [[0.266, 0.551, 0.183], [0.089, 0.291, 0.62], [0.466, 0.33, 0.204], [0.398, 0.402, 0.2],
     [0.244, 0.352, 0.404]],
    [[3, 3, 4], [2, 3, 2], [3, 3, 1], [4, 1, 0], [3, 0, 2]],
)


def test_fallback_dump_is_a_warning_and_a_log_record_not_output(capfd, caplog):
    x = symdyn.PFSA(*FALLBACK_SOURCE).generate(20000, seed=2)
    captured = io.StringIO()
    with caplog.at_level(logging.INFO, logger="symdyn"), contextlib.redirect_stdout(captured), \
            warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        symdyn.infer(x, 3, params={}, seed=1)
    assert captured.getvalue() == "" and capfd.readouterr().out == ""
    dumps = [w for w in caught if issubclass(w.category, symdyn.InferenceFallbackWarning)]
    assert dumps, "the source no longer makes the inference fall back"
    assert all(str(w.message).startswith("EXCEPTION: aut and pit size mismatch # aut size = ") for w in dumps)
    assert issubclass(symdyn.InferenceFallbackWarning, UserWarning)
    logged = [r.getMessage() for r in caplog.records]
    assert logged == [str(w.message) for w in dumps]
    # Under a filter that turns the warning into an error, the call raises it.
    with warnings.catch_warnings():
        warnings.simplefilter("error", symdyn.InferenceFallbackWarning)
        with pytest.raises(symdyn.InferenceFallbackWarning):
            symdyn.infer(x, 3, params={}, seed=1)
