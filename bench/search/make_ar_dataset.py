#!/usr/bin/env python3
"""Writes a labelled (kind 2) dataset for timing symdyn-quantize runs.

    make_ar_dataset.py <directory> <series per label> <length> [labels] [seed] [kind]

Each label is a different second-order autoregressive process
x[t] = p1 x[t-1] + p2 x[t-2] + e[t] with Gaussian noise, so the values are
continuous and no band of values is over-frequent. The directory gets one data
file per label and the `library_list` naming them; with kind 0, one file
`dataset` holding every series instead (an unlabelled dataset, label by label).
"""
import os
import random
import sys

PROCESSES = [(0.9, -0.2), (0.5, 0.3), (-0.6, 0.2), (1.2, -0.5), (0.2, 0.1), (-0.3, -0.4)]


def main():
    directory = sys.argv[1]
    per_label = int(sys.argv[2])
    length = int(sys.argv[3])
    labels = int(sys.argv[4]) if len(sys.argv) > 4 else 4
    rng = random.Random(int(sys.argv[5]) if len(sys.argv) > 5 else 1)
    kind = int(sys.argv[6]) if len(sys.argv) > 6 else 2
    os.makedirs(directory, exist_ok=True)
    lines = []
    for label in range(labels):
        p1, p2 = PROCESSES[label % len(PROCESSES)]
        name = "ar%d.txt" % label
        target = "dataset" if kind == 0 else name
        with open(os.path.join(directory, target), "a" if kind == 0 and label > 0 else "w") as out:
            for _ in range(per_label):
                x1 = x2 = 0.0
                values = []
                for t in range(length + 100):  # 100 values of burn-in
                    x = p1 * x1 + p2 * x2 + rng.gauss(0.0, 1.0)
                    x2, x1 = x1, x
                    if t >= 100:
                        values.append("%.6f" % x)
                out.write(" ".join(values) + "\n")
        lines.append("%s %d %d\n" % (name, label, per_label))
    if kind == 0:
        return
    with open(os.path.join(directory, "library_list"), "w") as out:
        out.writelines(lines)


if __name__ == "__main__":
    main()
