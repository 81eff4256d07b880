"""The loaders of a user's own series: dataset directories and CSV files."""

import io
import pathlib

import numpy as np
import pytest

import symdyn
from conftest import ROOT

EXAMPLES = ROOT / "examples"


def test_every_dataset_kind_reads_as_the_tool_reads():
    labelled = symdyn.load_dataset(EXAMPLES / "labelled")
    assert len(labelled.series) == 24 and all(s.shape == (200,) for s in labelled.series)
    np.testing.assert_array_equal(labelled.labels, np.repeat([0, 1, 2], 8))
    assert labelled.label_names == ["0", "1", "2"]
    listed = symdyn.load_dataset(EXAMPLES / "listed", kind=1)
    np.testing.assert_array_equal(listed.labels, np.arange(24))
    for a, b in zip(listed.series, labelled.series):
        np.testing.assert_array_equal(a, b)
    unlabelled = symdyn.load_dataset(str(EXAMPLES / "unlabelled"))  # kind 0: no library_list
    np.testing.assert_array_equal(unlabelled.labels, np.arange(24))
    # The classes interleaved: series 1 of the file is the first of class 1.
    np.testing.assert_array_equal(unlabelled.series[1], labelled.series[8])


def test_list_labels_keep_their_text_and_become_indices(tmp_path):
    (tmp_path / "library_list").write_text("a.txt 7 1\nb.txt -3 2\n")
    (tmp_path / "a.txt").write_text("1 2 3\n")
    (tmp_path / "b.txt").write_text("4 5\n6\n")
    data = symdyn.load_dataset(tmp_path)
    assert data.label_names == ["-3", "7"]
    np.testing.assert_array_equal(data.labels, [1, 0, 0])
    assert [s.tolist() for s in data.series] == [[1, 2, 3], [4, 5], [6]]


@pytest.mark.parametrize("files,message", [
    ({"library_list": "a.txt 0\n"}, r"library_list:1: expected a file name, a label and a count"),
    ({"library_list": "a.txt 0 2\n", "a.txt": "1 2\n"}, r"'a.txt' holds 1 lines, expected its count 2"),
    ({"library_list": "a.txt 0 1\n", "a.txt": "1 x 2\n"}, r"a.txt:1: expected a number, found 'x'"),
    ({"library_list": "missing.txt 0 1\n"}, r"missing.txt"),
    ({"dataset": ""}, r"holds no series"),
])
def test_a_bad_directory_is_refused_with_the_readers_message(tmp_path, files, message):
    for name, text in files.items():
        (tmp_path / name).write_text(text)
    with pytest.raises(ValueError, match=message):
        symdyn.load_dataset(tmp_path)


def test_not_a_directory_or_kind(tmp_path):
    with pytest.raises(ValueError, match="not a directory"):
        symdyn.load_dataset(tmp_path / "nothing")
    with pytest.raises(ValueError, match="kind"):
        symdyn.load_dataset(EXAMPLES / "labelled", kind=3)


def test_the_sample_csv_holds_the_labelled_examples():
    data = symdyn.load_csv(EXAMPLES / "sensors.csv")
    assert data.label_names == ["smooth", "alternating", "raised"]
    labelled = symdyn.load_dataset(EXAMPLES / "labelled")
    np.testing.assert_array_equal(data.labels, labelled.labels)
    for a, b in zip(data.series, labelled.series):
        np.testing.assert_array_equal(a, b)


def test_wide_long_and_whitespace_layouts():
    wide = symdyn.load_csv(io.StringIO("name,label,v1,v2,v3\nx,ok,1,2,3\ny,bad,4,5,\nz,ok,6,,\n"),
                           ignore_columns=["name"])
    assert [s.tolist() for s in wide.series] == [[1, 2, 3], [4, 5], [6]]
    np.testing.assert_array_equal(wide.labels, [0, 1, 0])
    assert wide.label_names == ["ok", "bad"]

    long = symdyn.load_csv(io.StringIO("t;id;value;label\n0;b;1.5;on\n0;a;2;off\n1;b;-1e-3;on\n"),
                           delimiter=";", id_column="id", value_column=2)
    assert [s.tolist() for s in long.series] == [[1.5, -0.001], [2.0]]
    assert long.label_names == ["on", "off"]

    text = symdyn.load_csv(io.StringIO("1 0.5 0.25\n\n0 3 4 5\n"), delimiter=None, header=False, label_column=0)
    assert [s.tolist() for s in text.series] == [[0.5, 0.25], [3, 4, 5]]
    assert text.label_names == ["1", "0"]

    unlabelled = symdyn.load_csv(io.StringIO("a,b\n1,2\n3,4\n"), label_column=None)
    np.testing.assert_array_equal(unlabelled.labels, [0, 1])


@pytest.mark.parametrize("text,options,message", [
    ("label,v1\nok,1\n", {"label_column": "class"}, r"no column 'class' in the header of <text> \(columns: label, v1\)"),
    ("label;v1;v2\nok;0,5;1\n", {"delimiter": ";"}, r"<text>:2: 'v1': expected a number, found '0,5' \(a decimal comma"),
    ("label,v1,v2,v3\nok,1,,3\n", {}, r"<text>:2: 'v2': an empty cell between values"),
    ("label,v1\nok,nan\n", {}, r"<text>:2: 'v1': 'nan' is not a finite number"),
    ("label,v1\n,1\n", {}, r"<text>:2: no label in 'label'"),
    ("id,value,label\na,1,x\na,2,y\n", {"id_column": "id", "value_column": "value"},
     r"<text>:3: series 'a' has label 'y' here and 'x' on line 2"),
    ("id,value\na,1\n", {"id_column": "id", "label_column": None}, r"value_column"),
    ("label,v1\n", {}, r"no series"),
    ("", {}, r"empty"),
    ("1 2\n", {"header": False, "delimiter": None, "label_column": "label"}, r"without a header"),
])
def test_a_bad_csv_is_refused_naming_the_place(text, options, message):
    with pytest.raises(ValueError, match=message):
        symdyn.load_csv(io.StringIO(text), **options)


def test_a_file_path_names_the_file_in_messages(tmp_path):
    path = tmp_path / "mine.csv"
    path.write_text("\ufefflabel,v1\nok,x\n")  # a byte-order mark is skipped
    with pytest.raises(ValueError, match=r"mine.csv:2: 'v1': expected a number, found 'x'"):
        symdyn.load_csv(path)
    with pytest.raises(TypeError, match="path"):
        symdyn.load_csv(42)
