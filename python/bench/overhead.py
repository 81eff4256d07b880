"""Time symdyn.symbolize and PFSA.generate on 10^7 values against the C++ calls.

Usage: PYTHONPATH=<build>/python /usr/bin/python3 python/bench/overhead.py [<build>/bench/python/python_reference_bench]

Without the benchmark program only the Python timings are printed. The inputs
match bench/python/reference_bench.cpp: standard normal values with cuts at
the quartiles, and the golden mean process.
"""

import json
import subprocess
import sys
import time

import numpy as np

import symdyn

N = 10_000_000


def best_of(fn, repeats=5):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best * 1000.0


def main():
    x = np.random.default_rng(1).normal(size=N)
    cuts = [-0.6745, 0.0, 0.6745]
    model = symdyn.PFSA(np.array([[0.6, 0.4], [1.0, 0.0]]), np.array([[0, 1], [0, -1]]))
    python_ms = {
        "symbolize": best_of(lambda: symdyn.symbolize(x, cuts)),
        "generate": best_of(lambda: model.generate(N, seed=4)),
    }
    cxx_ms = {}
    if len(sys.argv) > 1:
        out = subprocess.run([sys.argv[1], "--benchmark_format=json"], check=True, capture_output=True, text=True)
        for b in json.loads(out.stdout)["benchmarks"]:
            cxx_ms[b["name"].split("/")[0].replace("BM_", "").replace("_cxx", "")] = b["real_time"]
    for name, ms in python_ms.items():
        line = f"{name:10s} python {ms:8.1f} ms"
        if name in cxx_ms:
            line += f"   C++ {cxx_ms[name]:8.1f} ms   ratio {ms / cxx_ms[name]:.2f}x"
        print(line)


if __name__ == "__main__":
    main()
