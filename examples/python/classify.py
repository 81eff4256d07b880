"""Cross-validated classification of Cylinder-Bell-Funnel series.

The Cylinder-Bell-Funnel benchmark (Saito, 1994) has three classes of series
of 128 values: a plateau (cylinder), a rising ramp that drops (bell) and a
drop after a jump (funnel), each placed at a random interval [a, b] with a
random height and Gaussian noise throughout. This script generates it with a
fixed seed and compares, by stratified 5-fold cross-validation,

  - SymbolicKNeighborsClassifier: the partition search, then the nearest
    training series by the stochastic distance between symbol streams;
  - PFSAClassifier: the partition search, then one automaton per class and
    the most likely one;
  - PartitionSearch + Hamming 1-NN: the searched symbols fed to scikit-learn's
    nearest neighbour;
  - Euclidean 1-NN on the raw values (scikit-learn's KNeighborsClassifier),
    the usual baseline for this benchmark.

Run it with the package installed (pip install --no-build-isolation .), or
from a build tree: PYTHONPATH=build/python /usr/bin/python3 examples/python/classify.py
Options: --per-class N (default 30), --folds K (default 5), --seed S (default 1).
"""

import argparse

import numpy as np
from sklearn.model_selection import StratifiedKFold, cross_validate
from sklearn.neighbors import KNeighborsClassifier
from sklearn.pipeline import Pipeline

from symdyn.sklearn import PartitionSearch, PFSAClassifier, SymbolicKNeighborsClassifier

CLASS_NAMES = ("cylinder", "bell", "funnel")


def cylinder_bell_funnel(per_class, length=128, seed=1):
    """`per_class` series of each class as (X, y), y in 0 (cylinder), 1 (bell),
    2 (funnel), following Saito's definition:

        c(t) = (6 + eta) * chi_[a,b](t)                       + eps(t)
        b(t) = (6 + eta) * chi_[a,b](t) * (t - a) / (b - a)   + eps(t)
        f(t) = (6 + eta) * chi_[a,b](t) * (b - t) / (b - a)   + eps(t)

    with t = 1..length, eta and eps(t) standard normal, a an integer uniform
    in [16, 32] and b - a an integer uniform in [32, 96] (for length 128)."""
    rng = np.random.default_rng(seed)
    t = np.arange(1, length + 1, dtype=float)
    X, y = [], []
    for label in range(3):
        for _ in range(per_class):
            a = rng.integers(16, 33)
            b = a + rng.integers(32, 97)
            eta = rng.standard_normal()
            inside = ((t >= a) & (t <= b)).astype(float)
            if label == 0:
                shape = inside
            elif label == 1:
                shape = inside * (t - a) / (b - a)
            else:
                shape = inside * (b - t) / (b - a)
            X.append((6.0 + eta) * shape + rng.standard_normal(length))
            y.append(label)
    return np.array(X), np.array(y)


def contenders(seed):
    """The pipelines compared, by name."""
    return {
        "SymbolicKNeighborsClassifier (k=1)": Pipeline(
            [("classify", SymbolicKNeighborsClassifier(n_neighbors=1, random_state=seed))]
        ),
        "PFSAClassifier": Pipeline([("classify", PFSAClassifier(random_state=seed))]),
        "PartitionSearch + Hamming 1-NN": Pipeline(
            [
                ("symbols", PartitionSearch(pruned=False, random_state=seed)),
                ("classify", KNeighborsClassifier(n_neighbors=1, metric="hamming")),
            ]
        ),
        "Euclidean 1-NN (raw values)": Pipeline([("classify", KNeighborsClassifier(n_neighbors=1))]),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--per-class", type=int, default=30)
    parser.add_argument("--folds", type=int, default=5)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    X, y = cylinder_bell_funnel(args.per_class, seed=args.seed)
    folds = StratifiedKFold(n_splits=args.folds, shuffle=True, random_state=args.seed)
    print(
        f"Cylinder-Bell-Funnel: {len(X)} series of {X.shape[1]} values, {args.per_class} per class, "
        f"seed {args.seed}; stratified {args.folds}-fold cross-validation\n"
    )
    header = f"| {'classifier':<36} | accuracy (mean ± sd) | fit s / fold | predict s / fold |"
    print(header)
    print("|" + "|".join("-" * (len(part) + 0) for part in header.split("|")[1:-1]) + "|")
    for name, model in contenders(args.seed).items():
        result = cross_validate(model, X, y, cv=folds)
        scores = result["test_score"]
        print(
            f"| {name:<36} | {scores.mean():.3f} ± {scores.std():.3f}        | "
            f"{result['fit_time'].mean():12.2f} | {result['score_time'].mean():16.2f} |",
            flush=True,
        )


if __name__ == "__main__":
    main()
