# Sphinx configuration of the symdyn manual. The build needs a built project:
# SYMDYN_BUILD_DIR names the CMake build directory (default: build/) whose
# Python module the API reference and the doctests import and whose
# symdyn-quantize writes the options table and the example figures.
import os
import pathlib
import sys

here = pathlib.Path(__file__).resolve().parent
root = here.parent
build_dir = pathlib.Path(os.environ.get("SYMDYN_BUILD_DIR", root / "build")).resolve()
sys.path.insert(0, str(build_dir / "python"))
sys.path.insert(0, str(here))

project = "symdyn"
author = "the symdyn developers"
copyright = "the symdyn developers"
version = release = (root / "VERSION").read_text().strip()

extensions = [
    "myst_parser",
    "sphinx.ext.autodoc",
    "sphinx.ext.napoleon",
    "sphinx.ext.doctest",
]
source_suffix = {".md": "markdown", ".rst": "restructuredtext"}
myst_enable_extensions = ["colon_fence", "dollarmath"]
myst_heading_anchors = 3
exclude_patterns = ["_build", "Doxyfile", "README.md", "cpp_mainpage.md", "gallery"]
templates_path = []
html_theme = "alabaster"

html_title = f"symdyn {release}"
html_theme_options = {"description": "symbolic dynamics for time series", "fixed_sidebar": True, "page_width": "1160px"}

# The examples gallery: docs/gallery/plot_*.py run by the HTML build, their
# output and figures in auto_examples/. The doctest build (run after the HTML
# one) takes the pages without running them again.
if not tags.has("man_only"):  # noqa: F821 (set by Sphinx)
    extensions.append("sphinx_gallery.gen_gallery")
    sphinx_gallery_conf = {
        "examples_dirs": "gallery",
        "gallery_dirs": "auto_examples",
        "filename_pattern": r"/plot_",
        "plot_gallery": "False" if "doctest" in sys.argv else "True",
        "download_all_examples": False,
        "image_scrapers": ("matplotlib",),
        "reset_modules": ("matplotlib",),
        "min_reported_time": 1,
    }

# Python API reference: NumPy-style docstrings, members in source order.
napoleon_numpy_docstring = True
napoleon_google_docstring = False
autodoc_member_order = "bysource"
autodoc_default_options = {"members": True, "undoc-members": False}

# Every ">>>" example in the manual and the docstrings runs under the doctest
# builder, with numpy and symdyn imported, in a scratch directory that holds
# a copy of examples/ (so "examples/sensors.csv" is at hand, and files an
# example writes go there).
doctest_global_setup = f"""
import io, os, shutil, tempfile
import numpy as np
import symdyn
_scratch = tempfile.mkdtemp(prefix="symdyn-doctest-")
shutil.copytree({str(root / "examples")!r}, os.path.join(_scratch, "examples"))
os.chdir(_scratch)
"""
doctest_global_cleanup = f"""
os.chdir({str(root)!r})
shutil.rmtree(_scratch, ignore_errors=True)
"""

# Man pages built from the same sources. The CMake build makes them alone
# (`-t man_only`), without the rest of the manual and its API reference.
if tags.has("man_only"):  # noqa: F821 (set by Sphinx)
    include_patterns = ["man/*.md"]
    root_doc = "man/symdyn-quantize"
man_pages = [
    ("man/symdyn-quantize", "symdyn-quantize", "search the best partitions of a set of time series", [author], 1),
]
if (here / "man" / "symdyn-monitor.md").exists():
    man_pages.append(
        ("man/symdyn-monitor", "symdyn-monitor", "watch a signal for a change in its dynamics", [author], 1)
    )
man_show_urls = False


def _generate(app):
    """Writes the generated pages' inputs: the options tables and the pictures."""
    import docs_support

    # The man pages need only the options tables, not the pictures.
    docs_support.generate(here / "_generated", build_dir, pictures=app.builder.name != "man")


def setup(app):
    app.connect("builder-inited", _generate)
