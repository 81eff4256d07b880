#!/usr/bin/env bash
# Times symdyn-quantize with default options on generated labelled datasets
# (4 autoregressive processes, 25% of the series each; see make_ar_dataset.py)
# and prints one row per run: series, length, wall seconds, CPU seconds and
# peak memory, with the load average at the end of the run.
#   time_runs.sh <symdyn-quantize> <scratch directory> [series:length ...]
# Default runs: 25, 50, 100 and 200 series of 2000 values, and 100 series of
# 500 and 8000 values. OMP_NUM_THREADS is passed through (set it to 2 to
# compare with the table of the manual's benchmarks page).
set -euo pipefail
tool="$1"
scratch="$2"
shift 2
runs=("$@")
[ "${#runs[@]}" -gt 0 ] || runs=(25:2000 50:2000 100:2000 200:2000 100:500 100:8000)
here="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$scratch"
printf '%8s %8s %10s %10s %10s  %s\n' series length wall_s cpu_s peak_MB load
for run in "${runs[@]}"; do
  series="${run%%:*}"
  length="${run##*:}"
  dir="$scratch/ar_${series}x${length}"
  rm -rf "$dir"
  python3 "$here/make_ar_dataset.py" "$dir" $((series / 4)) "$length"
  /usr/bin/time -f '%e %U %S %M' -o "$dir.time" "$tool" -t 2 -D "$dir" -s 1 >/dev/null
  read -r wall user sys peak <"$dir.time"
  printf '%8s %8s %10s %10.1f %10.1f  %s\n' "$series" "$length" "$wall" "$(echo "$user + $sys" | bc)" \
    "$(echo "$peak / 1024" | bc -l)" "$(cut -d' ' -f1-3 /proc/loadavg)"
done
