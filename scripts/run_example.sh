#!/usr/bin/env bash
# Installs what is missing, builds a Release build in build/ and runs the tool
# on the shipped example data.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install_deps.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --parallel "$(nproc)"

if [ ! -x build/src/driver/symdyn-quantize ]; then
  echo "The library is built in build/; the symdyn-quantize tool is not part of this build yet."
  exit 0
fi
