"""Shared fixtures: the tool binary and the bundled example dataset."""

import os
import pathlib

import numpy as np
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


@pytest.fixture(scope="session")
def quantize_tool():
    """The symdyn-quantize binary of the build that produced the module."""
    path = pathlib.Path(os.environ.get("SYMDYN_QUANTIZE", ROOT / "build" / "src" / "quantize_tool" / "symdyn-quantize"))
    if not path.is_file():
        pytest.fail(f"symdyn-quantize not found at {path}; set SYMDYN_QUANTIZE")
    return path


@pytest.fixture(scope="session")
def labelled_dir():
    return ROOT / "examples" / "labelled"


def load_labelled(directory):
    """Series and labels of a library_list dataset (kind 2)."""
    series, labels = [], []
    for line in (directory / "library_list").read_text().split("\n"):
        if not line.strip():
            continue
        name, label, _count = line.split()
        for row in (directory / name).read_text().split("\n"):
            if row.strip():
                series.append(np.array(row.split(), dtype=float))
                labels.append(int(label))
    return series, np.array(labels)


def golden_mean():
    """Two states; state 1 (entered on symbol 1) always emits 0, so "11" never occurs."""
    import symdyn

    return symdyn.PFSA(np.array([[0.6, 0.4], [1.0, 0.0]]), np.array([[0, 1], [0, -1]]))
