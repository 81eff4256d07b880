"""The package as installed: its version is the project's, and under CI it is
imported from the virtual environment, not from the source or build tree."""

import importlib
import os
import pathlib
import sys

import pytest

import symdyn
from conftest import ROOT


def test_version_is_the_projects():
    assert symdyn.__version__ == (ROOT / "VERSION").read_text().strip()


@pytest.mark.skipif(not os.environ.get("SYMDYN_INSTALLED"), reason="set SYMDYN_INSTALLED=1 when testing an installed wheel")
def test_imported_from_the_virtual_environment():
    package = pathlib.Path(symdyn.__file__).resolve().parent
    assert sys.prefix != sys.base_prefix, "pytest does not run in a virtual environment"
    assert package.is_relative_to(pathlib.Path(sys.prefix).resolve())
    assert not package.is_relative_to(ROOT)
    estimators = importlib.import_module("symdyn.sklearn")
    assert pathlib.Path(estimators.__file__).resolve().parent == package / "sklearn"


def test_the_installed_tools_report_the_package_version():
    """The wheel's tools, run through their console-script functions, say the
    package's version."""
    import pathlib
    import subprocess
    import sys

    bin_dir = pathlib.Path(symdyn.__file__).parent / "_bin"
    if not bin_dir.is_dir():
        pytest.skip("the tools travel in the wheel; this module comes from a build tree")
    for tool, function in (("symdyn-quantize", "quantize"), ("symdyn-monitor", "monitor")):
        run = subprocess.run(
            [sys.executable, "-c", f"from symdyn._tools import {function}; {function}()", "--version"],
            capture_output=True, text=True, check=True)
        assert run.stdout == f"{tool} {symdyn.__version__}\n"
