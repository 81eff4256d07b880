"""Runs the shell examples of the README and the manual and compares their
output with the text the pages show.

A fenced block with the info string `console` is an example: each line that
starts with "$ " is a command, and the lines after it, up to the next command,
are its expected standard output. The commands of one block run in order, in
one fresh scratch directory that holds a copy of `examples/`, with the
project's tools on PATH; a command whose expected output is empty may print
anything. Every page's Python examples run under Sphinx's doctest builder.
"""

import os
import pathlib
import re
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("SYMDYN_BUILD_DIR", ROOT / "build")).resolve()


def pages():
    yield ROOT / "README.md"
    yield from sorted((ROOT / "docs").rglob("*.md"))


def console_blocks(path):
    """(first line number, [(command, expected output lines)]) of each console block."""
    lines = path.read_text().split("\n")
    i = 0
    while i < len(lines):
        if lines[i].strip() == "```console":
            start = i + 1
            i += 1
            steps = []
            while i < len(lines) and lines[i].strip() != "```":
                if lines[i].startswith("$ "):
                    steps.append((lines[i][2:], []))
                elif steps:
                    steps[-1][1].append(lines[i])
                i += 1
            yield start, steps
        i += 1


CASES = [
    pytest.param(page, start, steps, id=f"{page.relative_to(ROOT)}:{start}")
    for page in pages()
    for start, steps in console_blocks(page)
]


def test_pages_have_examples():
    assert CASES, "no console example found in the README or the manual"


@pytest.mark.parametrize("page,start,steps", CASES)
def test_console_example(page, start, steps, tmp_path):
    shutil.copytree(ROOT / "examples", tmp_path / "examples")
    env = dict(os.environ)
    tools = [BUILD / "src" / "driver", BUILD / "src" / "monitor_tool"]
    env["PATH"] = os.pathsep.join([str(t) for t in tools] + [env.get("PATH", "")])
    env["PYTHONPATH"] = os.pathsep.join([str(BUILD / "python"), env.get("PYTHONPATH", "")])
    env["LC_ALL"] = "C"
    for command, expected in steps:
        run = subprocess.run(["bash", "-c", command], cwd=tmp_path, env=env, capture_output=True, text=True,
                             timeout=300)
        assert run.returncode == 0, f"{page.name}:{start}: `{command}` failed:\n{run.stderr}"
        want = "\n".join(expected).rstrip()
        if want:
            got = "\n".join(line.rstrip() for line in run.stdout.rstrip().split("\n"))
            assert got == want, f"{page.name}:{start}: `{command}` printed\n{got}\ninstead of\n{want}"
