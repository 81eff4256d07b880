"""Inputs of the manual made from the project itself at build time.

`generate` writes the options tables (the tools' own --help) and the
pictures into docs/_generated. The manual's own examples read the example
data through the package (`symdyn.load_csv`, `symdyn.load_dataset`).
"""

import pathlib
import subprocess
import tempfile

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]
EXAMPLES = ROOT / "examples"


def load_labelled(directory=EXAMPLES / "labelled"):
    """Series (a list of arrays) and labels (an array) of a `library_list` dataset."""
    import symdyn

    series, labels, _names = symdyn.load_dataset(directory)
    return series, labels


def tool(build_dir, name):
    """The path of one of the project's executables in a build directory."""
    folder = {"symdyn-quantize": "quantize_tool", "symdyn-monitor": "monitor_tool"}[name]
    return pathlib.Path(build_dir) / "src" / folder / name


def _write_if_changed(path, text):
    # Sphinx rebuilds a page whose include changed; an unchanged file keeps
    # incremental builds incremental.
    if not path.exists() or path.read_text() != text:
        path.write_text(text)


def _help_texts(out, build_dir):
    for name in ("symdyn-quantize", "symdyn-monitor"):
        exe = tool(build_dir, name)
        if not exe.exists():
            continue
        text = subprocess.run([str(exe), "--help"], check=True, capture_output=True, text=True).stdout
        _write_if_changed(out / f"{name}-help.txt", text)


def _kept_samples(x, partition):
    """The sample index each symbol of `partition.apply(x)` comes from."""
    kept = np.arange(len(x))
    if partition.band is not None:
        lower, upper = partition.band
        kept = kept[~((x >= lower) & (x < upper))]
    return kept[partition.differencing:]


def _series_figure(out, series, best):
    import matplotlib.pyplot as plt

    x = series[0][:120]
    partition = best.partition
    symbols = partition.apply(x)
    at = _kept_samples(x, partition)
    assert len(at) == len(symbols), (len(at), len(symbols))
    t = np.arange(len(x))
    fig, (top, bottom) = plt.subplots(2, 1, figsize=(8, 3.8), sharex=True, gridspec_kw={"height_ratios": [3, 1.3]})
    top.plot(t, x, color="#999999", linewidth=0.8, zorder=1)
    inside = np.ones(len(x), dtype=bool)
    inside[at] = False
    top.scatter(t[inside], x[inside], s=7, color="#bbbbbb", zorder=2, label="in the removed band")
    top.scatter(at, x[at], s=9, color="#333333", zorder=3, label="kept")
    if partition.band is not None:
        top.axhspan(*partition.band, color="#f5b041", alpha=0.35, zorder=0, label="removed band")
    for c in best.cuts:
        top.axhline(c, color="#c0392b", linestyle="--", linewidth=1, label="cut")
    top.set_ylabel("value")
    top.legend(loc="upper right", fontsize=7, ncol=4)
    top.set_title(f"one series of the example data under {best.name}", fontsize=10)
    palette = np.array(["#2e86c1", "#f39c12", "#27ae60", "#8e44ad"])
    bottom.vlines(at, -0.4, symbols, color=palette[np.asarray(symbols) % len(palette)], linewidth=1)
    bottom.scatter(at, symbols, c=palette[np.asarray(symbols) % len(palette)], s=10, zorder=3)
    bottom.set_yticks(range(partition.alphabet_size))
    bottom.set_ylim(-0.5, partition.alphabet_size - 0.5)
    bottom.set_ylabel("symbol")
    bottom.set_xlabel("sample")
    bottom.set_xlim(-1, len(x))
    fig.tight_layout()
    fig.savefig(out / "series_partition.svg")
    plt.close(fig)


def _ranking_figure(out, ranked):
    import matplotlib.pyplot as plt

    top = ranked[:12]
    fig, ax = plt.subplots(figsize=(8, 3.6))
    ax.barh(range(len(top))[::-1], [c.ratio for c in top], color="#2e86c1")
    ax.set_yticks(range(len(top))[::-1])
    ax.set_yticklabels([c.name for c in top], fontsize=7, family="monospace")
    ax.set_xlabel("ratio: same-label distance / different-label distance (lower is better)")
    ax.set_title("the best candidates of the example search")
    fig.tight_layout()
    fig.savefig(out / "ranking.svg")
    plt.close(fig)


def _model_figure(out, series, labels, best):
    import symdyn

    symbols = [best.partition.apply(s) for s, label in zip(series, labels) if label == 0]
    model = symdyn.infer_multi(symbols, best.partition.alphabet_size, seed=1)
    model.draw(str(out / "model.svg"))


def _inferred_figure(out):
    import symdyn

    source = symdyn.PFSA([[0.9, 0.1], [0.1, 0.9]], [[1, 1], [0, 0]])
    model = symdyn.infer(source.generate(100000, seed=2), 2, seed=1)
    model.draw(str(out / "inferred.svg"))


def _entropy_figure(out):
    import matplotlib.pyplot as plt

    import symdyn

    golden = symdyn.PFSA([[0.6, 0.4], [1.0, 0.0]], [[0, 1], [0, -1]])
    stream = golden.generate(1 << 18, seed=3)
    lengths = np.unique(np.logspace(2, 18, 33, base=2).astype(int))
    estimates = [symdyn.entropy_rate(stream[:n], 2) for n in lengths]
    fig, ax = plt.subplots(figsize=(8, 3.2))
    ax.semilogx(lengths, estimates, marker="o", color="#2e86c1", label="estimate from the first N symbols")
    ax.axhline(golden.entropy_rate(), color="#c0392b", linestyle="--", label="the model's exact rate")
    ax.set_xlabel("N (symbols)")
    ax.set_ylabel("bits per symbol")
    ax.set_title("entropy rate of the golden-mean process, estimated from a stream")
    ax.legend()
    fig.tight_layout()
    fig.savefig(out / "entropy_rate.svg")
    plt.close(fig)


def _race_figure(out, series, labels):
    import matplotlib.pyplot as plt

    import symdyn

    # The race's rounds as the search reports them: the screening's rounds on
    # pairs, then the rounds on rows; candidates still racing after each.
    rounds = []
    symdyn.quantize(series, labels, best=3, race=True, seed=1,
                    events=lambda e: rounds.append(e) if e["event"].startswith("round") else None)
    names, ys = ["start"], [rounds[0]["candidates"]] if rounds else []
    for e in rounds:
        if e["event"] != "round_ended":
            continue
        if e["stage"] == "race screening":
            names.append(f"pairs {e['round']}")
            ys.append(ys[-1] - e["dropped"])
        else:
            names.append(f"rows {e['round']}")
            ys.append(e["open"] - e["dropped"])
    fig, ax = plt.subplots(figsize=(8, 3.2))
    if ys:
        xs = list(range(len(ys)))
        ax.step(xs, ys, where="post", color="#2e86c1", marker="o")
        ax.set_xticks(xs)
        ax.set_xticklabels(names[:len(ys)], rotation=30, fontsize=8)
    ax.set_xlabel("round (screening on pairs, then rows)")
    ax.set_ylabel("candidates still racing")
    ax.set_title("the race on the example data, -M 3")
    fig.tight_layout()
    fig.savefig(out / "race.svg")
    plt.close(fig)


def _watch_figure(out, build_dir):
    """The score picture of `symdyn-monitor watch --report` on examples/monitor."""
    exe = tool(build_dir, "symdyn-monitor")
    if not exe.exists():
        return
    with tempfile.TemporaryDirectory() as tmp:
        tmp = pathlib.Path(tmp)
        data = EXAMPLES / "monitor"
        subprocess.run([str(exe), "fit", "-D", str(data / "nominal.txt"), "-w", "200", "--false-alarm-rate", "0.01",
                        "--seed", "1", "-o", str(tmp / "machine.monitor")], check=True, capture_output=True)
        # Exit status 2: an alarm stood, as it should on the faulty recording.
        watch = subprocess.run([str(exe), "watch", str(tmp / "machine.monitor"), "-i", str(data / "live.txt"),
                                "--report", str(tmp / "live.html")], capture_output=True)
        if watch.returncode not in (0, 2):
            raise RuntimeError(f"symdyn-monitor watch failed: {watch.stderr.decode()}")
        page = (tmp / "live.html").read_text()
    start, end = page.index("<svg"), page.index("</svg>") + len("</svg>")
    # The page styles its pictures; a picture on its own carries that style.
    svg = page[start:end].replace("<svg ", '<svg style="font-family: sans-serif; font-size: 11px" ', 1)
    _write_if_changed(out / "watch_report.svg", '<?xml version="1.0" encoding="UTF-8"?>\n' + svg + "\n")


def generate(out, build_dir, pictures=True):
    """Writes the options tables and, with `pictures`, the pictures into `out`."""
    out = pathlib.Path(out)
    out.mkdir(parents=True, exist_ok=True)
    _help_texts(out, build_dir)
    if not pictures:
        return
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    import symdyn

    plt.rcParams["svg.hashsalt"] = "symdyn"  # the same SVG text from one build to the next
    series, labels = load_labelled()
    ranked = symdyn.quantize(series, labels, alphabet=(2, 3), seed=1)
    best = ranked[0]
    _series_figure(out, series, best)
    _ranking_figure(out, ranked)
    _model_figure(out, series, labels, best)
    _inferred_figure(out)
    _entropy_figure(out)
    _race_figure(out, series, labels)
    _watch_figure(out, build_dir)
