"""symdyn: symbolic dynamics over numpy arrays.

Quantize labelled series into symbols (``quantize``, ``symbolize``), carry a
found partition to new series (``Partition``, ``Candidate.apply``), study symbol
sequences (``SymbolicString``, ``entropy_rate``, ``string_set``,
``cross_distances``, ``embed``), infer, sample and draw probabilistic
finite-state automata (``infer``, ``infer_cross``, ``infer_multi``, ``PFSA``), and
watch series for a change of their dynamics (``Monitor``). Read one's own
series from a dataset directory or a CSV file (``load_dataset``,
``load_csv``).

Every function takes and returns numpy arrays; bad input raises ValueError or
TypeError naming the argument. Long calls release the GIL. The library's
notices go to the ``logging`` logger ``symdyn`` (at INFO); an inference that
falls back to uniform probabilities for a state it could not count also issues
an ``InferenceFallbackWarning``.

Examples
--------
>>> golden = symdyn.PFSA([[0.6, 0.4], [1.0, 0.0]], [[0, 1], [0, -1]])
>>> symbols = golden.generate(5000, seed=1)
>>> symdyn.infer(symbols, 2, seed=1).num_states
2
"""

from ._core import (
    PFSA,
    InferenceFallbackWarning,
    __version__,
    Candidate,
    Monitor,
    MonitorValueError,
    MonitorWarning,
    ChannelMonitor,
    Partition,
    SymbolicString,
    ThresholdFit,
    calibrate_threshold,
    cross_distances,
    embed,
    entropy_rate,
    infer,
    infer_cross,
    infer_multi,
    quantize,
    string_set,
    symbolize,
)
from .data import Dataset, load_csv, load_dataset
from ._display import pfsa_svg as _pfsa_svg

# In a notebook a model shows as its drawing.
PFSA._repr_svg_ = _pfsa_svg

__all__ = [
    "Candidate",
    "ChannelMonitor",
    "Dataset",
    "InferenceFallbackWarning",
    "Monitor",
    "MonitorValueError",
    "MonitorWarning",
    "PFSA",
    "Partition",
    "SymbolicString",
    "ThresholdFit",
    "__version__",
    "calibrate_threshold",
    "cross_distances",
    "embed",
    "entropy_rate",
    "infer",
    "infer_cross",
    "infer_multi",
    "load_csv",
    "load_dataset",
    "quantize",
    "string_set",
    "symbolize",
]
