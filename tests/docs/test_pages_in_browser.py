"""Every picture of the built manual shows in a browser.

Reads the HTML pages that `scripts/build_docs.sh` wrote to build/docs/html
(the Sphinx pages; the Doxygen reference under cpp/ has its own icons), fails
on an <img> whose file is missing, then shows every picture the pages use in
headless Chromium, each at the size a page gives it at most, and fails on one
the browser cannot load, that draws nothing, or that draws only a corner of
itself (as an SVG whose drawing is scaled beyond its frame does).
"""

import html.parser
import os
import pathlib
import urllib.parse

import pytest

import headless

ROOT = pathlib.Path(__file__).resolve().parents[2]
HTML = pathlib.Path(os.environ.get("SYMDYN_DOCS_HTML", ROOT / "build" / "docs" / "html"))


class Images(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.sources = []

    def handle_starttag(self, tag, attrs):
        if tag == "img":
            self.sources.append(dict(attrs).get("src", ""))


def pages():
    return [p for p in sorted(HTML.rglob("*.html"))
            if "cpp" not in p.relative_to(HTML).parts[:1] and "_static" not in p.parts]


def pictures():
    """{picture file: [pages showing it]} over the built pages."""
    found = {}
    for page in pages():
        parser = Images()
        parser.feed(page.read_text(errors="replace"))
        for src in parser.sources:
            if src.startswith(("http:", "https:", "data:")):
                continue
            path = (page.parent / urllib.parse.unquote(src.split("#")[0].split("?")[0])).resolve()
            found.setdefault(path, []).append(page.relative_to(HTML).as_posix())
    return found


def test_every_picture_of_the_manual_shows(tmp_path):
    if not (HTML / "index.html").exists():
        pytest.fail(f"no built manual at {HTML}; run scripts/build_docs.sh first")
    if headless.chromium() is None:
        pytest.fail("headless Chromium is needed (scripts/install_deps.sh installs it)")
    found = pictures()
    missing = {str(p): shown for p, shown in found.items() if not p.is_file()}
    assert not missing, f"pictures the pages name but the build lacks: {missing}"
    # The manual's own pictures: the front page's and the model drawings at least.
    names = {p.name for p in found}
    assert {"series_partition.svg", "model.svg"} <= names, sorted(names)
    images = sorted(found)
    problems = []
    for shown in headless.show(images, tmp_path):
        reason = headless.blank_reason(shown)
        if reason:
            problems.append(f"{shown['path']} (on {', '.join(found[pathlib.Path(shown['path'])])}): {reason}")
    assert not problems, "pictures that do not show:\n" + "\n".join(problems)
