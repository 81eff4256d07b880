"""Quantize the labelled example dataset, symbolize it and infer a model.

Run from the repository root with the module on the path, e.g.
    PYTHONPATH=build/python /usr/bin/python3 examples/python/quantize_and_infer.py
It writes smooth_class.dot and smooth_class.svg beside this script.
"""

import pathlib

import numpy as np

import symdyn

here = pathlib.Path(__file__).resolve().parent

# The example series as a CSV file: one series per row, its label first.
series, labels, names = symdyn.load_csv(here.parent / "sensors.csv")

# Raw series only (no band removal, differencing or normalizing), so the cut
# points of the best partition apply to the values as they are.
ranked = symdyn.quantize(series, labels, alphabet=(2, 3), pruned=False, detrended=0, normalized=False, seed=1)
best = ranked[0]
print(f"{len(ranked)} partitions; best {best.name}: sae {best.sae:.4f}, discr {best.discr:.4f}, ratio {best.ratio:.4f}")

alphabet = len(best.cuts) + 1
symbols = [symdyn.symbolize(s, best.cuts) for s in series]

# One model from every series of class 0 ("smooth"), each an independent stream.
smooth = [s for s, label in zip(symbols, labels) if label == 0]
model = symdyn.infer_multi(smooth, alphabet, seed=1)
print(f"class 0: {model.num_states} states, stationary {np.round(model.stationary(), 3)}")
print(model.chain_text())
print("drawn to", model.draw(str(here / "smooth_class.svg")))
