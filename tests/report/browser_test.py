"""Opens the report page of the example dataset in headless Chromium.

Runs symdyn-quantize --report on a copy of the labelled example, loads the page
from disk with a screenshot and a DOM dump, and checks that the browser logged
no console message (the page's content security policy makes every script or
outside resource a logged refusal), that the DOM holds the three pictures of
each drawn candidate, that every series panel is drawn to its own scale (its
series fill the panel's height, its scale's ends are written beside it, its cut
lines sit where that scale puts them, one colour per label), and that the
screenshot is not one colour. A control page
first proves that the browser starts and that its refusals reach the log.
Exits 77 (skipped) only when Chromium cannot start.

usage: browser_test.py <symdyn-quantize> <examples dir> [screenshot to keep]
"""
import html.parser
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

SKIP = 77
WIDTH, HEIGHT = 1280, 1600


def chromium():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


def run_browser(browser, page, shot, workdir):
    """Screenshot and DOM of `page`; returns (dom, console lines, exit status)."""
    command = [browser, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
               "--user-data-dir=" + os.path.join(workdir, "profile"),
               "--enable-logging=stderr", "--v=0", "--dump-dom",
               "--screenshot=" + shot, "--window-size=%d,%d" % (WIDTH, HEIGHT),
               "file://" + os.path.abspath(page)]
    done = subprocess.run(command, capture_output=True, text=True, timeout=120)
    console = [line for line in done.stderr.splitlines()
               if "CONSOLE" in line or "Uncaught" in line]
    return done.stdout, console, done.returncode


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def png_pixels(path):
    """(width, height, rows of RGB(A) bytes) of an 8-bit, non-interlaced PNG."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG file"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        chunk = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", chunk)
        elif kind == b"IDAT":
            idat += chunk
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0, "unexpected PNG format %r" % (header,)
    bpp = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, previous = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1:start + 1 + stride])
        if kind == 1:
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 0xFF
        elif kind == 2:
            line = bytearray((x + p) & 0xFF for x, p in zip(line, previous))
        elif kind == 3:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + ((left + previous[i]) >> 1)) & 0xFF
        elif kind == 4:
            for i in range(stride):
                left = line[i - bpp] if i >= bpp else 0
                upper_left = previous[i - bpp] if i >= bpp else 0
                line[i] = (line[i] + paeth(left, previous[i], upper_left)) & 0xFF
        rows.append(bytes(line))
        previous = line
    return width, height, bpp, rows


def colour_census(path):
    """(number of distinct colours, share of pixels unlike the top-left one)."""
    width, height, bpp, rows = png_pixels(path)
    background = rows[0][:3]
    colours, different = set(), 0
    for row in rows:
        for x in range(0, width * bpp, bpp):
            pixel = row[x:x + 3]
            colours.add(pixel)
            different += pixel != background
    return len(colours), different / float(width * height)


class Census(html.parser.HTMLParser):
    """Counts the elements of the dumped DOM by tag and by figure class."""

    def __init__(self):
        super().__init__()
        self.tags, self.figures, self.ranked_rows, self.in_ranked = {}, {}, 0, False

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        self.tags[tag] = self.tags.get(tag, 0) + 1
        if tag == "figure":
            self.figures[attrs.get("class")] = self.figures.get(attrs.get("class"), 0) + 1
        if tag == "table" and attrs.get("class") == "ranked":
            self.in_ranked = True
        if tag == "tr" and self.in_ranked:
            self.ranked_rows += 1

    def handle_endtag(self, tag):
        if tag == "table":
            self.in_ranked = False


class Panels(html.parser.HTMLParser):
    """The series panels of the DOM: per panel its scale, rectangle, the y
    coordinates of its series, its cut lines, its scale texts and colours."""

    def __init__(self):
        super().__init__()
        self.figures, self.in_series, self.groups, self.panel, self.in_scale = [], False, [], None, False

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "figure":
            self.in_series = attrs.get("class") == "series"
            if self.in_series:
                self.figures.append([])
        if not self.in_series:
            return
        if tag == "g":
            if attrs.get("class") == "panel":
                self.panel = {"label": attrs["data-label"], "low": float(attrs["data-low"]),
                              "high": float(attrs["data-high"]), "rect": None, "ys": [], "cuts": [],
                              "scale": [], "colours": set()}
                self.figures[-1].append(self.panel)
                self.groups.append("panel")
            else:
                self.groups.append("g")
                if self.panel is not None and attrs.get("class") == "series":
                    self.panel["colours"].add(attrs.get("stroke"))
        elif self.panel is None:
            return
        elif tag == "rect" and self.panel["rect"] is None:
            self.panel["rect"] = (float(attrs["y"]), float(attrs["height"]))
        elif tag == "polyline":
            self.panel["ys"] += [float(p.split(",")[1]) for p in attrs["points"].split()]
        elif tag == "circle":
            self.panel["ys"].append(float(attrs["cy"]))
        elif tag == "line" and attrs.get("class") == "cut":
            self.panel["cuts"].append((float(attrs["y1"]), float(attrs["data-value"])))
        elif tag == "text" and attrs.get("class") == "scale":
            self.in_scale = True

    def handle_data(self, data):
        if self.in_scale:
            self.panel["scale"].append(float(data))
            self.in_scale = False

    def handle_endtag(self, tag):
        if tag == "figure":
            self.in_series = False
        if tag == "g" and self.groups:
            if self.groups.pop() == "panel":
                self.panel = None


def check_panels(dom):
    """Fails unless every series panel is drawn to its own scale."""
    parser = Panels()
    parser.feed(dom)
    spans = []
    for figure in parser.figures:
        if not figure:
            fail("a series picture without panels")
        colours = [next(iter(p["colours"])) for p in figure if p["colours"]]
        if len(set(colours)) != len(colours) or any(len(p["colours"]) != 1 for p in figure):
            fail("the panels' colours are not one per label: %r" % [p["colours"] for p in figure])
        for p in figure:
            top, height = p["rect"]
            low, high = p["low"], p["high"]
            ys = p["ys"]
            if not ys or min(ys) < top - 0.5 or max(ys) > top + height + 0.5:
                fail("label %s: series drawn outside its panel" % p["label"])
            # Scaled to its own series (5 % margin at each end): they span
            # about 90 % of the panel's height.
            if max(ys) - min(ys) < 0.85 * height:
                fail("label %s: series span %.1f of the panel's %.1f: not scaled to the panel"
                     % (p["label"], max(ys) - min(ys), height))
            if sorted(p["scale"]) != sorted([low, high]):
                fail("label %s: scale texts %r, expected %r" % (p["label"], p["scale"], [high, low]))
            for y, value in p["cuts"]:
                expected = top + height * (high - value) / (high - low)
                if not low <= value <= high or abs(y - expected) > 1.0:
                    fail("label %s: cut %g at y %.1f, its scale puts it at %.1f" % (p["label"], value, y, expected))
            spans.append(high - low)
    # Labels whose values swing differently get different scales.
    if max(spans) < 1.1 * min(spans):
        fail("every panel has about the same scale: %r" % spans)


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def main():
    tool, examples = sys.argv[1], sys.argv[2]
    keep = sys.argv[3] if len(sys.argv) > 3 else None
    browser = chromium()
    if browser is None:
        print("SKIP: no chromium on PATH (scripts/install_deps.sh installs it)")
        sys.exit(SKIP)
    work = tempfile.mkdtemp(prefix="symdyn-browser-")
    try:
        # Control: a page whose outside image the policy refuses. No
        # screenshot means the browser cannot start here; no console line
        # means the log check below would prove nothing.
        control = os.path.join(work, "control.html")
        with open(control, "w") as f:
            f.write("<!DOCTYPE html><html><head><meta charset=\"utf-8\"/><meta http-equiv="
                    "\"Content-Security-Policy\" content=\"default-src 'none'\"/></head>"
                    "<body><p>control</p><img src=\"missing.png\"/></body></html>")
        control_shot = os.path.join(work, "control.png")
        try:
            _, console, status = run_browser(browser, control, control_shot, work)
        except (OSError, subprocess.TimeoutExpired) as e:
            print("SKIP: chromium cannot start: %s" % e)
            sys.exit(SKIP)
        if not os.path.exists(control_shot):
            print("SKIP: chromium cannot start (status %d, no screenshot of a plain page)" % status)
            sys.exit(SKIP)
        if not console:
            fail("the control page's refused image left no console line; the log check would be blind")

        data = os.path.join(work, "labelled")
        shutil.copytree(os.path.join(examples, "labelled"), data)
        run = subprocess.run([tool, "-t", "2", "-D", data, "-s", "1", "-r", "0", "-d", "0", "-n", "0",
                              "--report"], capture_output=True, text=True, timeout=300)
        if run.returncode != 0:
            fail("symdyn-quantize --report failed: " + run.stderr)
        page = os.path.join(data, "report.html")
        shot = os.path.join(work, "report.png")
        dom, console, status = run_browser(browser, page, shot, work)
        if console:
            fail("the page logged console messages:\n" + "\n".join(console))
        if not os.path.exists(shot):
            fail("no screenshot of the page (status %d)" % status)

        census = Census()
        census.feed(dom)
        candidates = len(open(os.path.join(data, "valid_parameter")).read().splitlines())
        drawn = min(3, candidates)
        for kind in ("series", "heat-map", "embedding"):
            if census.figures.get(kind, 0) != drawn:
                fail("%d %s pictures in the DOM, expected %d" % (census.figures.get(kind, 0), kind, drawn))
        if census.tags.get("svg", 0) != 3 * drawn:
            fail("%d svg elements in the DOM, expected %d" % (census.tags.get("svg", 0), 3 * drawn))
        if census.ranked_rows != candidates + 1:
            fail("%d rows in the candidate table, expected %d and a header" % (census.ranked_rows, candidates))

        check_panels(dom)

        colours, share = colour_census(shot)
        print("screenshot: %d colours, %.1f%% of pixels unlike the background" % (colours, 100 * share))
        if colours < 16 or share < 0.02:
            fail("the screenshot looks blank")
        if keep:
            shutil.copyfile(shot, keep)
        print("PASS")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
