#!/usr/bin/env bash
# Installs the Debian packages that building, testing and benchmarking symdyn need.
# Checks with dpkg first, so a second run needs no network and returns at once.
set -euo pipefail

packages=(
  g++ cmake make
  libboost-program-options-dev libboost-graph-dev libboost-thread-dev libboost-chrono-dev
  libgsl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  graphviz
  # Python bindings: pybind11 with numpy, tested under pytest against /usr/bin/python3;
  # the package built as a wheel (setuptools, wheel, build), installed into a venv
  # (venv, pip), and its scikit-learn estimators
  pybind11-dev python3-pybind11 python3-dev python3-numpy python3-pytest
  python3-setuptools python3-wheel python3-build python3-venv python3-pip python3-sklearn
  # the monitor's detection benchmark (baselines) and its electrocardiogram figure
  python3-scipy python3-statsmodels
  # clang with its libFuzzer and sanitizer runtime, and the OpenMP runtime
  # clang links, for the fuzz targets under fuzz/
  clang libclang-rt-14-dev libomp-dev
  # Open MPI for the distributed build of symdyn-quantize and its mpirun tests
  libopenmpi-dev openmpi-bin
  # strace injects faults into the tool's file operations in the result-file tests
  strace
  # headless Chromium for the browser test of the --report page, with a font
  chromium fonts-dejavu-core
  # the manual: Sphinx with Markdown pages, its pictures drawn with matplotlib,
  # and the C++ API reference from Doxygen
  python3-sphinx python3-myst-parser python3-matplotlib doxygen
  # the examples gallery, run by the manual's build on recordings that ship with
  # scipy (an electrocardiogram) and statsmodels (sunspots)
  python3-sphinx-gallery python3-scipy python3-statsmodels
  # locale data and localedef: the tests run names, files and parsing under a
  # comma-decimal locale (de_DE.UTF-8, built below)
  locales
)

# The comma-decimal locale the tests set, built once.
comma_locale() {
  if locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
    return 0
  fi
  echo "install_deps: building the locale de_DE.UTF-8"
  "${sudo_cmd[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8 || echo "install_deps: could not build de_DE.UTF-8"
}
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  comma_locale
  exit 0
fi

echo "install_deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
comma_locale
