#!/usr/bin/env bash
# Installs what is missing, builds a Release build in build/ with both tools
# (symdyn-quantize and symdyn-monitor) and runs symdyn-quantize on the
# labelled example dataset. The dataset is copied to
# build/example/labelled first, so the results land there and the source tree
# stays clean.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install_deps.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --parallel "$(nproc)" --target symdyn-quantize symdyn-monitor

work=build/example/labelled
rm -rf "$work"
mkdir -p "$(dirname "$work")"
cp -r examples/labelled "$work"

echo "== symdyn-quantize -t 2 -D $work -v 1 -o"
build/src/quantize_tool/symdyn-quantize -t 2 -D "$work" -v 1 -o

echo
echo "== $work/valid_parameter (best partition first)"
cat "$work/valid_parameter"
