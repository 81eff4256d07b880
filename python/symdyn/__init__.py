"""symdyn: symbolic dynamics over numpy arrays.

Quantize labelled series into symbols (quantize, symbolize), study symbol
sequences (SymbolicString, entropy_rate, string_set, embed), and infer, sample and draw
probabilistic finite-state automata (infer, infer_cross, infer_multi, PFSA).
Every function takes and returns numpy arrays; bad input raises ValueError or
TypeError naming the argument. Long calls release the GIL.
"""

from ._core import (
    PFSA,
    Candidate,
    SymbolicString,
    embed,
    entropy_rate,
    infer,
    infer_cross,
    infer_multi,
    quantize,
    string_set,
    symbolize,
)

__all__ = [
    "Candidate",
    "PFSA",
    "SymbolicString",
    "embed",
    "entropy_rate",
    "infer",
    "infer_cross",
    "infer_multi",
    "quantize",
    "string_set",
    "symbolize",
]
