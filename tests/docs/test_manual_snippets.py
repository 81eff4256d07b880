"""Runs the shell examples of the README and the manual and compares their
output with the text the pages show.

A fenced block with the info string `console` is an example: each line that
starts with "$ " is a command, and the lines after it, up to the next command,
are its expected standard output. The commands of one block run in order, in
one fresh scratch directory that holds a copy of `examples/`, with the
project's tools on PATH; a command whose expected output is empty may print
anything. A fenced block with the info string `pycon` is a Python session
run as a doctest, in such a directory too, with numpy and symdyn imported.
The manual's `{doctest}` blocks run under Sphinx's doctest builder as well,
in a scratch directory of their own that holds a copy of `examples/`.
"""

import doctest
import os
import pathlib
import re
import shutil
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("SYMDYN_BUILD_DIR", ROOT / "build")).resolve()
# The folders of the build that hold the tools.
TOOL_DIRS = [BUILD / "src" / "quantize_tool", BUILD / "src" / "monitor_tool"]


def quantize_tool():
    return TOOL_DIRS[0] / "symdyn-quantize"


def pages():
    yield ROOT / "README.md"
    yield from sorted((ROOT / "docs").rglob("*.md"))


def fenced_blocks(path, info):
    """(first line number, text) of each fenced block with the info string `info`."""
    lines = path.read_text().split("\n")
    i = 0
    while i < len(lines):
        if lines[i].strip() == "```" + info:
            start = i + 1
            i += 1
            body = []
            while i < len(lines) and lines[i].strip() != "```":
                body.append(lines[i])
                i += 1
            yield start, "\n".join(body) + "\n"
        i += 1


def console_blocks(path):
    """(first line number, [(command, expected output lines)]) of each console block."""
    for start, text in fenced_blocks(path, "console"):
        steps = []
        for line in text.split("\n")[:-1]:
            if line.startswith("$ "):
                steps.append((line[2:], []))
            elif steps:
                steps[-1][1].append(line)
        yield start, steps


CASES = [
    pytest.param(page, start, steps, id=f"{page.relative_to(ROOT)}:{start}")
    for page in pages()
    for start, steps in console_blocks(page)
]


# The pycon blocks of one page are one session: a page (a tutorial) builds
# on what its earlier blocks did.
SESSIONS = [
    pytest.param(page, blocks, id=str(page.relative_to(ROOT)))
    for page in pages()
    for blocks in [list(fenced_blocks(page, "pycon"))]
    if blocks
]


def test_pages_have_examples():
    assert CASES, "no console example found in the README or the manual"
    assert SESSIONS, "no Python session found in the README or the manual"


def test_no_untested_tool_runs():
    """A shell block that runs the tool on the example data is a console block."""
    for page in pages():
        for info in ("sh", "bash", ""):
            for start, text in fenced_blocks(page, info):
                runs = [line for line in text.split("\n")
                        if line.lstrip().startswith("symdyn-quantize") and "examples/" in line]
                assert not runs, f"{page.name}:{start}: make this a console block with its output: {runs}"


@pytest.mark.parametrize("page,blocks", SESSIONS)
def test_python_session(page, blocks, tmp_path, monkeypatch):
    monkeypatch.syspath_prepend(str(BUILD / "python"))
    import numpy as np

    import symdyn

    shutil.copytree(ROOT / "examples", tmp_path / "examples")
    monkeypatch.chdir(tmp_path)
    names = {"np": np, "symdyn": symdyn}
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
    for start, text in blocks:
        test = doctest.DocTestParser().get_doctest(text, names, f"{page.name}:{start}", str(page), start)
        runner.run(test, clear_globs=False)
        names = test.globs  # (a DocTest works on a copy of the names it is given)
    assert runner.failures == 0, f"{page.name}: {runner.failures} example(s) failed (see the output above)"


@pytest.mark.parametrize("page,start,steps", CASES)
def test_console_example(page, start, steps, tmp_path):
    shutil.copytree(ROOT / "examples", tmp_path / "examples")
    env = dict(os.environ)
    env["PATH"] = os.pathsep.join([str(t) for t in TOOL_DIRS] + [env.get("PATH", "")])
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


def help_options(tool):
    """(short, long) of every option the tool's --help lists."""
    text = subprocess.run([str(tool), "--help"], capture_output=True, text=True, check=True).stdout
    found = []
    for line in text.split("\n"):
        m = re.match(r"^\s+(?:-(\w) \[ )?--([\w-]+)", line)
        if m:
            found.append((m.group(1), m.group(2)))
    return found


def test_the_search_guide_lists_every_option_of_the_help():
    """The options table of the search guide and --help name the same options
    (the man page prints --help itself)."""
    table = [line for line in (ROOT / "docs" / "guide" / "search.md").read_text().split("\n") if line.startswith("| `-")]
    named = set()
    for row in table:
        first_cell = row.split("|")[1]
        named.update(re.findall(r"`(-{1,2}[\w-]+)", first_cell))
    options = help_options(quantize_tool())
    assert options, "no option read from --help"
    missing = [f"--{long}" for short, long in options if f"--{long}" not in named and f"-{short}" not in named]
    assert not missing, f"--help lists options the search guide's table does not: {missing}"
    known = {f"--{long}" for _, long in options} | {f"-{short}" for short, _ in options if short}
    stray = sorted(n for n in named if n not in known)
    assert not stray, f"the search guide's table names options --help does not: {stray}"
