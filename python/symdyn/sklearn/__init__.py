"""scikit-learn estimators over symdyn's partitions and automata.

- ``PartitionSearch``: the partition search as a transformer (series to
  symbols).
- ``SymbolicKNeighborsClassifier``: the k nearest training series by the
  stochastic distance.
- ``PFSAClassifier``: one automaton per class; the most likely one wins.
- ``PFSAAnomalyDetector``: a model of normal behaviour; a series with a window
  scoring above the threshold is an outlier.
- ``InferenceFallbackWarning``: ``PFSAClassifier`` gave a class the one-state
  model.

Each takes series of equal length as a 2-D array, one series per row, and
follows scikit-learn's conventions (get_params/set_params, clone, pickling,
random_state), so it drops into Pipeline, cross_val_score and GridSearchCV.
Needs scikit-learn (Debian: python3-sklearn).
"""

from .anomaly import PFSAAnomalyDetector
from .neighbors import SymbolicKNeighborsClassifier
from .partition_search import PartitionSearch
from .pfsa import InferenceFallbackWarning, PFSAClassifier

__all__ = [
    "InferenceFallbackWarning",
    "PFSAAnomalyDetector",
    "PFSAClassifier",
    "PartitionSearch",
    "SymbolicKNeighborsClassifier",
]
