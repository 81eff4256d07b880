#!/usr/bin/env bash
# Builds symdyn with its tests and -Werror, runs them, then builds and runs
# them once more under AddressSanitizer and UndefinedBehaviorSanitizer, then
# runs the Python module's tests under pytest, then replays the fuzz regression
# cases and runs every fuzz target for 10 s.
# Exits non-zero on any failure.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/install_deps.sh

jobs="$(nproc)"

run_suite() {
  local dir="$1"; shift
  cmake -S . -B "$dir" -DSYMDYN_BUILD_TESTS=ON -DSYMDYN_WERROR=ON "$@" >/dev/null
  # The build log is shown only when the build fails.
  if ! cmake --build "$dir" --parallel "$jobs" >"$dir/build.log" 2>&1; then
    cat "$dir/build.log"
    echo "[$dir] build failed"
    return 1
  fi
  local log="$dir/ctest.log"
  set +e
  ctest --test-dir "$dir" --output-on-failure --parallel "$jobs" --timeout 600 >"$log" 2>&1
  local status=$?
  set -e
  if [ $status -ne 0 ]; then
    cat "$log"
  fi
  echo "[$dir] $(grep -E 'tests passed|tests failed' "$log" | tail -1)"
  return $status
}

echo "== tests (optimized build, -Werror)"
run_suite build-tests -DCMAKE_BUILD_TYPE=RelWithDebInfo

echo "== tests under AddressSanitizer + UndefinedBehaviorSanitizer"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build-sanitize -DCMAKE_BUILD_TYPE=Debug -DSYMDYN_SANITIZE=ON

# The Python module is built by the optimized build for Debian's interpreter;
# pytest exits non-zero on a failure and also when it collects no tests.
echo "== Python tests (pytest, /usr/bin/python3)"
PYTHONPATH="$root/build-tests/python" PYTHONDONTWRITEBYTECODE=1 \
  SYMDYN_QUANTIZE="$root/build-tests/src/driver/symdyn-quantize" \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests

echo "== fuzz targets: regression cases, then 10 s each under ASan+UBSan"
bash scripts/fuzz.sh 10

echo "all tests passed"
