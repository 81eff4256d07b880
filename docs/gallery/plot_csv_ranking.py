"""
Ranking partitions of your own CSV
==================================

The sample file ``examples/sensors.csv`` (24 labelled sensor series) read
with ``symdyn.load_csv``, the partitions ranked by the same/different-label
ratio, and the best candidates drawn. Put your own file in its place.
"""

import pathlib

import matplotlib.pyplot as plt

import symdyn

# The examples folder of the source tree (the gallery runs from docs/gallery).
csv = pathlib.Path("../../examples/sensors.csv")
if not csv.exists():
    csv = pathlib.Path("examples/sensors.csv")
series, labels, names = symdyn.load_csv(csv)
ranked = symdyn.quantize(series, labels, seed=1)
for candidate in ranked[:3]:
    print(f"{candidate.ratio:.3f}  {candidate.name}")

top = ranked[:10]
fig, ax = plt.subplots(figsize=(8, 3.4))
ax.barh(range(len(top))[::-1], [c.ratio for c in top], color="#2e86c1")
ax.set_yticks(range(len(top))[::-1])
ax.set_yticklabels([c.name for c in top], fontsize=7, family="monospace")
ax.set_xlabel("same-label distance / different-label distance (lower is better)")
ax.set_title(f"{len(series)} series of {len(names)} labels: {', '.join(names)}")
fig.tight_layout()
plt.show()
