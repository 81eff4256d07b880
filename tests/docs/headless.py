"""Shows pictures in headless Chromium and measures what it drew.

`show(images, work)` lays the images out on one page, each in a box of its
own at its natural size (scaled down only to fit the box, as a page's
`max-width: 100%` does), takes one screenshot, and returns per image what
the browser loaded (its natural size) and what it drew in its box: the
number of colours, the pixels unlike the page's white, and the extent of
those pixels. The PNG reader is the report page test's.
"""

import html
import importlib.util
import os
import pathlib
import re
import subprocess

ROOT = pathlib.Path(__file__).resolve().parents[2]
BOX_W, BOX_H, COLUMNS = 480, 360, 4

_spec = importlib.util.spec_from_file_location("browser_test", ROOT / "tests" / "report" / "browser_test.py")
_browser_test = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_browser_test)
png_pixels = _browser_test.png_pixels
chromium = _browser_test.chromium


def run(page, shot, work, width, height):
    """Screenshot of `page` and its DOM after the load event."""
    command = [chromium(), "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               "--user-data-dir=" + str(pathlib.Path(work) / "profile"), "--hide-scrollbars",
               "--virtual-time-budget=5000", "--dump-dom", "--screenshot=" + str(shot),
               "--window-size=%d,%d" % (width, height), pathlib.Path(page).resolve().as_uri()]
    done = subprocess.run(command, capture_output=True, text=True, timeout=180)
    return done.stdout, done.returncode


def show(images, work):
    """[{path, loaded, natural, colours, share, extent}] for each image path."""
    work = pathlib.Path(work)
    work.mkdir(parents=True, exist_ok=True)
    rows = (len(images) + COLUMNS - 1) // COLUMNS
    width, height = COLUMNS * BOX_W, max(1, rows) * BOX_H
    parts = ["<!DOCTYPE html><html><head><meta charset='utf-8'><style>"
             "body{margin:0;background:#fff} div{position:absolute;overflow:hidden;"
             "width:%dpx;height:%dpx} img{max-width:100%%;max-height:100%%}</style></head><body>" % (BOX_W, BOX_H)]
    for i, path in enumerate(images):
        x, y = (i % COLUMNS) * BOX_W, (i // COLUMNS) * BOX_H
        parts.append("<div style='left:%dpx;top:%dpx'><img id='i%d' src='%s'></div>"
                     % (x, y, i, html.escape(pathlib.Path(path).resolve().as_uri())))
    # After the load event each image's natural size goes into the DOM.
    parts.append("<script>window.addEventListener('load', () => { for (const im of document.images) "
                 "im.setAttribute('data-natural', im.complete ? im.naturalWidth + 'x' + im.naturalHeight : '0x0'); "
                 "});</script></body></html>")
    page = work / "sheet.html"
    page.write_text("".join(parts))
    shot = work / "sheet.png"
    dom, status = run(page, shot, work, width, height)
    if not shot.exists():
        raise RuntimeError("chromium made no screenshot (status %d)" % status)
    natural = {int(m.group(1)): tuple(int(v) for v in m.group(2).split("x"))
               for m in re.finditer(r"<img id=\"i(\d+)\"[^>]*data-natural=\"(\d+x\d+)\"", dom)}
    shot_width, shot_height, bpp, pixels = png_pixels(str(shot))
    results = []
    for i, path in enumerate(images):
        x0, y0 = (i % COLUMNS) * BOX_W, (i // COLUMNS) * BOX_H
        colours, ink, xs, ys = set(), 0, [], []
        for y in range(y0, min(y0 + BOX_H, shot_height)):
            row = pixels[y]
            for x in range(x0, min(x0 + BOX_W, shot_width)):
                p = row[x * bpp:x * bpp + 3]
                colours.add(p)
                if p != b"\xff\xff\xff":
                    ink += 1
                    xs.append(x - x0)
                    ys.append(y - y0)
        size = natural.get(i, (0, 0))
        extent = (max(xs) - min(xs) + 1, max(ys) - min(ys) + 1) if xs else (0, 0)
        results.append({"path": str(path), "loaded": size[0] > 0, "natural": size, "colours": len(colours),
                        "ink": ink, "extent": extent})
    return results


def blank_reason(result):
    """Why a shown image counts as blank or missing, or None when it shows."""
    if not result["loaded"]:
        return "the browser could not load it"
    w, h = result["natural"]
    scale = min(1.0, BOX_W / w, BOX_H / h)
    shown_w, shown_h = w * scale, h * scale
    share = result["ink"] / max(1.0, shown_w * shown_h)
    if result["colours"] < 3 or share < 0.01:
        return "blank: %d colours, %.2f%% of it drawn" % (result["colours"], 100 * share)
    # The drawing fills its picture: ink from near one edge to near the other
    # (a picture drawn larger than its own frame shows only a corner of it).
    if result["extent"][0] < 0.5 * shown_w and result["extent"][1] < 0.5 * shown_h:
        return "only part of it is drawn: ink over %dx%d of %dx%d pixels" % (*result["extent"], shown_w, shown_h)
    return None
