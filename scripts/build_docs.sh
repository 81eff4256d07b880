#!/usr/bin/env bash
# Builds the manual: the HTML site with its pictures, the Python and C++ API
# references and the man pages, into build/docs/ (html/, html/cpp/, man/),
# then runs every example in it (the doctest builder). Warnings are errors.
# SYMDYN_BUILD_DIR names a configured build directory to take the tool and the
# Python module from (default: build/, configured and built here as needed).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install_deps.sh

build="${SYMDYN_BUILD_DIR:-$root/build}"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
targets=(symdyn-quantize symdyn_python)
if grep -q '^symdyn-monitor' <(cmake --build "$build" --target help 2>/dev/null | sed 's/^\.\.\. //'); then
  targets+=(symdyn-monitor)
fi
cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]}" >/dev/null

out="$root/build/docs"
mkdir -p "$out/html"
export SYMDYN_BUILD_DIR="$build"
# The C++ reference: Doxygen runs from docs/ (its paths are relative to it).
(cd docs && { cat Doxyfile; echo "OUTPUT_DIRECTORY=$out/html"; } | doxygen -)
sphinx-build -q -W --keep-going -b html docs "$out/html"
sphinx-build -q -W --keep-going -b man docs "$out/man"
sphinx-build -q -W --keep-going -b doctest docs "$out/doctest"
echo "manual: $out/html/index.html, man pages: $out/man"
