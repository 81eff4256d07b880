"""
A model of the solar cycle
==========================

The yearly sunspot numbers since 1700 (from statsmodels), turned into
symbols by whether the activity rose or fell from the year before (one
differencing pass and a cut at 0), and a probabilistic automaton inferred
from those symbols. The roughly eleven-year cycle shows as runs of rises and
falls; the model's entropy rate says how predictable the next step is.
"""

import matplotlib.pyplot as plt
import numpy as np
import statsmodels.api as sm

import symdyn

data = sm.datasets.sunspots.load_pandas().data
years = data["YEAR"].to_numpy()
activity = data["SUNACTIVITY"].to_numpy()

rise_or_fall = symdyn.Partition([0.0], differencing=1)  # symbol 1: a rise, 0: a fall
symbols = rise_or_fall.apply(activity)
model = symdyn.infer(symbols, 2, seed=1)
print(f"{model.num_states} states; entropy rate {model.entropy_rate():.3f} bits per year "
      f"(a fair coin: 1 bit); estimated from the symbols: {symdyn.entropy_rate(symbols, 2):.3f}")
print(np.round(model.emission, 2))

fig, (top, bottom) = plt.subplots(2, 1, figsize=(8, 4), sharex=True, gridspec_kw={"height_ratios": [2, 1]})
top.plot(years, activity, color="#333333", linewidth=1)
top.set_ylabel("sunspot number")
top.set_title("yearly sunspot numbers and the symbols of their changes")
bottom.step(years[1:], symbols, where="mid", color="#2e86c1")
bottom.set_yticks([0, 1])
bottom.set_yticklabels(["fall", "rise"])
bottom.set_xlabel("year")
fig.tight_layout()
plt.show()
