#!/usr/bin/env bash
# The estimated ranking (--precision) against the full search over many pair
# orders, on datasets where the full search is feasible:
#
#   estimate_agreement.sh <symdyn-quantize> <estimate_agreement> <scratch> [seeds] [datasets...]
#
# datasets (default all): ar100x2000 (make_ar_dataset.py 25 2000 4 1 2),
# ar400x1000 (make_ar_dataset.py 100 1000 4 1 2), labelled (examples/labelled,
# -t 2) and listed (examples/listed, -t 1). For each: the full search once
# with --seed 1 through the library, every candidate's matrix kept
# (<scratch>/<dataset>.bin, reused when present); a check that the program's
# estimate with the order of --seed 1 is the tool's own (the "written:" end of
# the tool's closing line for -s 1 -M K --precision EPS --confidence P of the
# first setting: the same sample, labels, distances and order; skipped with
# AGREEMENT_CHECK=0); then run_estimate on those distances with the order
# seeds of --seed 1 ... <seeds> (default 1000) for each setting EPS:K:P in
# AGREEMENT_SETTINGS (default 0.01:10:0.99 0.05:10:0.99 0.01:3:0.99). Prints
# one table row per dataset and setting; the failing runs and the intervals
# missed by look go to <scratch>/<dataset>.err.
# Columns: runs whose written top K is not the exact one; failing runs, whose written top K differs from the exact top K by
# a candidate whose exact ratio lies farther than EPS (then 2 EPS) from the
# exact K-th; runs where a written candidate's interval misses its exact
# ratio; runs where any interval of any candidate at any look misses it (the
# event the confidence P bounds); the median pairs scored of all pairs.
set -euo pipefail
tool="$1"
program="$2"
scratch="$3"
seeds="${4:-1000}"
shift $(($# < 4 ? $# : 4))
datasets=("$@")
[ "${#datasets[@]}" -gt 0 ] || datasets=(ar100x2000 ar400x1000 labelled listed)
read -r -a settings <<<"${AGREEMENT_SETTINGS:-0.01:10:0.99 0.05:10:0.99 0.01:3:0.99}"
here="$(cd "$(dirname "$0")" && pwd)"
examples="$here/../../examples"
export OMP_NUM_THREADS="${OMP_NUM_THREADS:-2}"
mkdir -p "$scratch"

echo "| dataset | EPS | K | seeds | top K not the exact one | failing runs (beyond EPS) | failing runs (beyond 2 EPS) | 1 - P | a written interval missing | any interval missing | median pairs scored / all |"
echo "|---|---|---|---|---|---|---|---|---|---|---|"
for name in "${datasets[@]}"; do
  dir="$scratch/$name"
  case "$name" in
    ar100x2000) type=2 make=(25 2000 4 1 2) ;;
    ar400x1000) type=2 make=(100 1000 4 1 2) ;;
    labelled) type=2 make=() ;;
    listed) type=1 make=() ;;
    *)
      echo "unknown dataset $name" >&2
      exit 2
      ;;
  esac
  if [ ! -s "$dir.bin" ]; then
    rm -rf "$dir"
    if [ "${#make[@]}" -gt 0 ]; then
      python3 "$here/make_ar_dataset.py" "$dir" "${make[@]}"
    else
      cp -r "$examples/$name" "$dir"
    fi
    /usr/bin/time -f "$name full search: %e s, %M KB" "$program" matrices "$dir" "$type" 1 "$dir.bin.part" \
      2>>"$scratch/times"
    mv "$dir.bin.part" "$dir.bin"
  fi
  if [ "${AGREEMENT_CHECK:-1}" != 0 ]; then
    IFS=: read -r eps k p <<<"${settings[0]}"
    rm -rf "$dir.tool"
    cp -r "$dir" "$dir.tool"
    "$tool" -t "$type" -D "$dir.tool" -s 1 -M "$k" --precision "$eps" --confidence "$p" --no-progress \
      2>"$dir.tool.err" >/dev/null
    if ! diff <(sed -n 's/^estimated ranking: .* pairs scored; //p' "$dir.tool.err") \
      <("$program" written "$dir.bin" 1 "${settings[0]}") >/dev/null; then
      echo "$name ${settings[0]}: the program's estimate for --seed 1 is not the tool's" >&2
      exit 1
    fi
    rm -rf "$dir.tool"
  fi
  "$program" agreement "$dir.bin" "$seeds" "${settings[@]}" 2>"$scratch/$name.err" |
    while IFS=$'\t' read -r eps k p runs differ far1 far2 written_miss any_miss median all; do
      awk -v name="$name" -v eps="$eps" -v k="$k" -v p="$p" -v runs="$runs" -v d="$differ" -v f1="$far1" -v f2="$far2" \
        -v wm="$written_miss" -v am="$any_miss" -v median="$median" -v all="$all" 'BEGIN {
          printf "| %s | %s | %s | %s | %d | %d (%.3f) | %d (%.3f) | %.2g | %d | %d (%.3f) | %d / %d (%.3f) |\n",
            name, eps, k, runs, d, f1, f1 / runs, f2, f2 / runs, 1 - p, wm, am, am / runs, median, all, median / all }'
    done
done
