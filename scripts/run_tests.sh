#!/usr/bin/env bash
# Builds symdyn with its tests and -Werror, runs them, then builds and runs
# them once more under AddressSanitizer and UndefinedBehaviorSanitizer, then
# builds the Python wheel, installs it into a fresh venv and runs the Python
# tests there under pytest, then builds the manual and runs its examples, then
# replays the fuzz regression cases and runs every fuzz target for 4 s.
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

# The Python package: a wheel made from the optimized build's module (setup.py
# reuses that build directory instead of compiling the library again),
# installed into a fresh virtual environment over Debian's interpreter and
# packages, and the pytest suite run against it from outside the source tree.
# pytest exits non-zero on a failure and also when it collects no tests.
echo "== Python package: wheel, fresh venv, pytest against the installed package"
py_work="$(mktemp -d)"
trap 'rm -rf "$py_work"' EXIT
if ! SYMDYN_CMAKE_BUILD_DIR="$root/build-tests" /usr/bin/python3 -m build --wheel --no-isolation \
       --outdir "$py_work/dist" . >"$py_work/wheel.log" 2>&1; then
  cat "$py_work/wheel.log"
  echo "building the wheel failed"
  exit 1
fi
wheel=("$py_work"/dist/symdyn-*.whl)
# The wheel holds the package, its compiled module and the two tools
# (executable), with their console scripts.
/usr/bin/python3 - "${wheel[0]}" <<'PY'
import sys, zipfile
wheel = zipfile.ZipFile(sys.argv[1])
names = wheel.namelist()
stray = [n for n in names if not (n.startswith("symdyn/") or n.startswith("symdyn-") and ".dist-info/" in n)]
modules = [n for n in names if n.startswith("symdyn/_core.") and n.endswith(".so")]
tools = {n: wheel.getinfo(n).external_attr >> 16 for n in ("symdyn/_bin/symdyn-quantize", "symdyn/_bin/symdyn-monitor")
         if n in names}
scripts = [n for n in names if n.endswith(".dist-info/entry_points.txt")]
entry_points = wheel.read(scripts[0]).decode() if scripts else ""
if stray or len(modules) != 1 or len(tools) != 2 or any(not mode & 0o111 for mode in tools.values()) or \
        "symdyn-monitor = symdyn._tools:monitor" not in entry_points or \
        "symdyn-quantize = symdyn._tools:quantize" not in entry_points:
    sys.exit(f"wheel content: stray files {stray}, compiled modules {modules}, tools {tools}, "
             f"entry points {entry_points!r}")
PY
/usr/bin/python3 -m venv --system-site-packages "$py_work/venv"
"$py_work/venv/bin/python" -m pip install --no-index --no-build-isolation -q "${wheel[0]}"
# Both tools on the environment's PATH, of the package's version.
version="$("$py_work/venv/bin/python" -c 'import symdyn; print(symdyn.__version__)')"
for tool in symdyn-quantize symdyn-monitor; do
  got="$(cd "$py_work" && PATH="$py_work/venv/bin:/usr/bin:/bin" "$tool" --version)"
  if [ "$got" != "$tool $version" ]; then
    echo "$tool from the venv's bin/: '$got', expected '$tool $version'"
    exit 1
  fi
done
(cd "$py_work" && SYMDYN_INSTALLED=1 PYTHONDONTWRITEBYTECODE=1 \
   SYMDYN_QUANTIZE="$root/build-tests/src/quantize_tool/symdyn-quantize" \
   "$py_work/venv/bin/python" -m pytest -q -p no:cacheprovider "$root/python/tests")

# The manual: the HTML site, the man pages and the API references built with
# warnings as errors, every Python example run by the doctest builder, and
# every console example of the README and the manual run and compared.
echo "== the manual: build, doctests, console examples"
SYMDYN_BUILD_DIR="$root/build-tests" bash scripts/build_docs.sh
SYMDYN_BUILD_DIR="$root/build-tests" /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/docs

echo "== fuzz targets: regression cases, then 4 s each under ASan+UBSan"
bash scripts/fuzz.sh 4

echo "all tests passed"
