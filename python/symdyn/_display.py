"""Rich display of models in notebooks: a PFSA shows as its Graphviz drawing."""

import os
import re
import tempfile


def pfsa_svg(model):
    """The model drawn by Graphviz ``dot`` as an inline ``<svg>`` element, or
    None (the plain text form) when ``dot`` cannot draw it.

    The element keeps the drawing's own size in points and may shrink to the
    width of the page (``max-width: 100%``) but never grows, so a notebook
    shows a small model small and a large one within its column.
    """
    with tempfile.TemporaryDirectory(prefix="symdyn-display-") as work:
        try:
            path = model.draw(os.path.join(work, "model.svg"))
        except (RuntimeError, OSError, ValueError):
            return None
        with open(path, encoding="utf-8") as f:
            text = f.read()
    start = text.find("<svg")
    if start < 0:
        return None
    # The XML declaration and DOCTYPE before the element do not belong inside
    # a page; the element itself carries its namespace.
    svg = text[start:]
    return re.sub(r"<svg\b", '<svg style="max-width: 100%; height: auto"', svg, count=1)
