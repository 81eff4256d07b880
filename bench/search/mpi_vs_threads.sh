#!/usr/bin/env bash
# Whole-run comparison of the two ways to use two cores: one process with two
# OpenMP threads against two MPI ranks with one thread each, on a labelled
# dataset of 4 AR(1) processes (25 series of 2000 values each, seeded), one
# combination and alphabet size 2, under --seed. Prints each run's wall time
# and checks that both wrote the same result files.
#   mpi_vs_threads.sh <symdyn-quantize> [runs] [full]
# With "full", the runs use the default search (every combination, alphabet
# sizes 2 and 3) instead, about 20 times the work, so the launcher's start-up
# weighs less.
set -euo pipefail

tool="$1"
runs="${2:-3}"
scope="${3:-}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/data"
label=0
for phi in 0.9 0.5 0.0 -0.6; do
  awk -v phi="$phi" -v seed=$((label + 11)) 'BEGIN {
    srand(seed)
    for (s = 0; s < 25; s++) {
      x = 0; line = ""
      for (t = 0; t < 2000; t++) {
        x = phi * x + (rand() + rand() + rand() - 1.5)
        line = line sprintf("%.4f ", x)
      }
      print line
    }
  }' >"$work/data/ar$label.txt"
  echo "ar$label.txt $label 25" >>"$work/data/library_list"
  label=$((label + 1))
done

launcher=(mpirun)
if mpirun --version 2>&1 | grep -Eq 'Open MPI|OpenRTE'; then
  launcher+=(--oversubscribe)
  [ "$(id -u)" -ne 0 ] || launcher+=(--allow-run-as-root)
fi
args=(-t 2 -r 0 -d 0 -n 1 -a 2 -A 2 -s 1 -o)
[ "$scope" != full ] || args=(-t 2 -s 1 -o)

wall() { /usr/bin/time -f %e "$@" 2>&1 >/dev/null | tail -1; }
for run in $(seq "$runs"); do
  rm -rf "$work/threads" "$work/ranks"
  cp -r "$work/data" "$work/threads"
  cp -r "$work/data" "$work/ranks"
  threads=$(OMP_NUM_THREADS=2 wall "$tool" -D "$work/threads" "${args[@]}")
  ranks=$(OMP_NUM_THREADS=1 wall "${launcher[@]}" -n 2 "$tool" -D "$work/ranks" "${args[@]}")
  diff -r "$work/threads" "$work/ranks" >/dev/null || { echo "results differ"; exit 1; }
  echo "run $run: 1 process x 2 threads ${threads} s, 2 ranks x 1 thread ${ranks} s, load $(cut -d' ' -f1-3 /proc/loadavg)"
done
