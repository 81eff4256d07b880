"""The command-line tools installed with the package.

The wheel carries the executables symdyn-quantize and symdyn-monitor in
symdyn/_bin; pip's console scripts of the same names call these functions,
which replace the Python process with the tool (its arguments, standard
streams, signals and exit status are the tool's own).
"""

import os
import pathlib
import sys

_BIN = pathlib.Path(__file__).resolve().parent / "_bin"


def _run(name):
    path = _BIN / name
    if not os.access(path, os.X_OK):
        sys.exit(f"{name}: the executable {path} is not installed with this symdyn package")
    os.execv(str(path), [name, *sys.argv[1:]])


def quantize():
    """Run symdyn-quantize with this process's arguments."""
    _run("symdyn-quantize")


def monitor():
    """Run symdyn-monitor with this process's arguments."""
    _run("symdyn-monitor")
