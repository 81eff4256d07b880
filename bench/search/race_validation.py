#!/usr/bin/env python3
"""Checks the race's promise over many runs: raced runs against the full
search on small generated datasets, same seed, same options.

    race_validation.py <symdyn-quantize> <scratch directory> [runs] [confidence] [first run] [shapes]

Each run draws a dataset shape (labels, series per label, length, kind) and a
data seed, runs the full search once with -v (its exact ratios), then races
for the best K with the same --seed. Half the runs take K = 3; the other half
take the K whose K-th and (K+1)-th exact ratios lie closest (a near-tie at the
K-th place, K from 2 to 8), where a bound from part of the rows separates
least. A run differs when the written list (valid_parameter) differs from the
full search's. Prints one line per run and a summary: runs, differing runs,
candidates dropped (in the screening on pairs among them), and the summed
wall time of each mode.

`shapes` is `small` (the default: 20 to 24 series, too few for the race's
screening on pairs, so only its row rounds are tried) or `screened` (68
series of 40 values, whose samples are screened on pairs first).
"""

import os
import random
import shutil
import subprocess
import sys
import time

SHAPES = [
    # labels, series per label, length, kind, AR coefficients of the labels
    (4, 6, 80, 2, [0.9, 0.3, -0.6, 0.6]),
    (3, 8, 60, 2, [0.5, 0.55, 0.6]),  # close processes: close ratios
    (2, 10, 60, 0, [0.8, -0.5]),
    (4, 5, 100, 2, [0.7, 0.72, 0.2, -0.3]),
]
SCREENED_SHAPES = [
    (4, 17, 40, 2, [0.9, 0.3, -0.6, 0.6]),
    (4, 17, 40, 2, [0.5, 0.55, 0.6, 0.2]),  # three close processes
    (2, 34, 40, 0, [0.8, -0.5]),
]


def write_dataset(directory, shape, seed):
    labels, per_label, length, kind, phis = shape
    rng = random.Random(seed)
    os.makedirs(directory, exist_ok=True)
    lines_by_label = []
    for label in range(labels):
        lines = []
        for _ in range(per_label):
            x, values = 0.0, []
            for _ in range(length):
                x = phis[label] * x + rng.gauss(0.0, 1.0)
                values.append("%.5f" % x)
            lines.append(" ".join(values))
        lines_by_label.append(lines)
    if kind == 0:
        with open(os.path.join(directory, "dataset"), "w") as f:
            for lines in lines_by_label:
                f.write("\n".join(lines) + "\n")
    else:
        with open(os.path.join(directory, "library_list"), "w") as listing:
            for label, lines in enumerate(lines_by_label):
                name = "l%d.txt" % label
                listing.write("%s %d %d\n" % (name, label, len(lines)))
                with open(os.path.join(directory, name), "w") as f:
                    f.write("\n".join(lines) + "\n")


def run(tool, directory, kind, args):
    started = time.monotonic()
    done = subprocess.run([tool, "-t", str(kind), "-D", directory, *args], capture_output=True, text=True, check=True)
    seconds = time.monotonic() - started
    with open(os.path.join(directory, "valid_parameter")) as f:
        written = f.read().split("\n")[:-1]
    return done, written, seconds


def exact_ratios(out):
    ratios = []
    for line in out.split("\n"):
        if "\tsae = " in line and "\tratio = " in line:
            ratios.append(float(line.split("\tratio = ")[1].split("\t")[0]))
    return sorted(r for r in ratios if r == r)


def main():
    tool, scratch = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 200
    confidence = sys.argv[4] if len(sys.argv) > 4 else "0.999"
    first = int(sys.argv[5]) if len(sys.argv) > 5 else 0
    shapes = SCREENED_SHAPES if len(sys.argv) > 6 and sys.argv[6] == "screened" else SHAPES
    os.makedirs(scratch, exist_ok=True)
    differing = dropped_total = screened_total = 0
    full_seconds = race_seconds = 0.0
    for r in range(first, first + runs):
        shape = shapes[r % len(shapes)]
        data_seed, run_seed = 1000 + r // len(shapes) % 10, 1 + r
        base = os.path.join(scratch, "run")
        shutil.rmtree(base, ignore_errors=True)
        write_dataset(base, shape, data_seed)
        common = ["-s", str(run_seed), "-r", "0", "-v", "1"]
        shutil.copytree(base, base + ".full", dirs_exist_ok=True)
        full, listed, seconds = run(tool, base + ".full", shape[3], common)
        full_seconds += seconds
        ratios = exact_ratios(full.stdout)
        if r % 2 == 0 or len(ratios) < 4:
            k = 3
        else:
            top = min(9, len(ratios) - 1)
            k = min(range(2, top), key=lambda i: ratios[i] - ratios[i - 1])
        # The full search's written list for this K: the first K it ranks.
        expected = listed[:k]
        shutil.copytree(base, base + ".race", dirs_exist_ok=True)
        race, written, seconds = run(tool, base + ".race", shape[3],
                                     common + ["-M", str(k), "--race", "--race-confidence", confidence])
        race_seconds += seconds
        dropped = race.stdout.count("\n\tdropped\t")
        dropped_total += dropped
        screened = sum(1 for line in race.stdout.split("\n")
                       if line.startswith("\tdropped\t") and line.endswith(" pairs"))
        screened_total += screened
        same = written == expected
        differing += 0 if same else 1
        gap = ratios[k] - ratios[k - 1] if len(ratios) > k else float("nan")
        print("run %3d shape %d K %d gap %.2e dropped %2d/%d (%d on pairs) %s"
              % (r, r % len(shapes), k, gap, dropped, len(ratios), screened, "same" if same else "DIFFERS"), flush=True)
        for suffix in ("", ".full", ".race"):
            shutil.rmtree(base + suffix, ignore_errors=True)
    print("runs %d, written set differs in %d, candidates dropped %d (%d on pairs), full %.1f s, race %.1f s"
          % (runs, differing, dropped_total, screened_total, full_seconds, race_seconds))


if __name__ == "__main__":
    main()
