#!/usr/bin/env bash
# The estimated ranking's cost against the number of series, and its top K
# against the full search's.
#   precision_scaling.sh <symdyn-quantize> <scratch> curve [n ...]
#     time and peak memory of --precision 0.01 -M 10 -s 1 on generated
#     datasets of n series (4 AR labels, 2000 values, data seed 1;
#     make_ar_dataset.py), default n = 100 200 400 1000 2000 4000 10000;
#     one row per n: seconds, peak resident KB, pairs scored of all pairs.
#   precision_scaling.sh <symdyn-quantize> <scratch> agreement <n per label> <length> <seeds>
#     for --seed 1 ... <seeds>: the full search and --precision 0.01 -M 10 on
#     one generated dataset; a seed agrees when every candidate in one top 10
#     and not the other has an exact ratio within 0.01 of the exact 10th.
# Extra options for every run go in PRECISION_ARGS; 2 threads by default.
set -euo pipefail
tool="$1"
scratch="$2"
mode="$3"
shift 3
here="$(cd "$(dirname "$0")" && pwd)"
export OMP_NUM_THREADS="${OMP_NUM_THREADS:-2}"
read -r -a extra <<<"${PRECISION_ARGS:-}"
mkdir -p "$scratch"

case "$mode" in
  curve)
    sizes=("$@")
    [ "${#sizes[@]}" -gt 0 ] || sizes=(100 200 400 1000 2000 4000 10000)
    printf '%8s %10s %12s %s\n' series seconds peak_KB pairs
    for n in "${sizes[@]}"; do
      dir="$scratch/n$n"
      rm -rf "$dir"
      python3 "$here/make_ar_dataset.py" "$dir" $((n / 4)) 2000 4 1 2
      /usr/bin/time -f '%e %M' -o "$dir.time" "$tool" -t 2 -D "$dir" -M 10 -s 1 --precision 0.01 --no-progress \
        "${extra[@]}" >/dev/null 2>"$dir.err"
      read -r seconds peak <"$dir.time"
      pairs=$(grep '^estimated ranking: ' "$dir.err" | sed -E 's/.*; ([0-9]+ of [0-9]+) pairs scored.*/\1/')
      printf '%8s %10s %12s %s  (load %s)\n' "$n" "$seconds" "$peak" "$pairs" "$(cut -d' ' -f1-3 /proc/loadavg)"
      rm -rf "$dir"
    done
    ;;
  agreement)
    per_label="$1"
    length="$2"
    seeds="$3"
    base="$scratch/agree"
    rm -rf "$base"
    python3 "$here/make_ar_dataset.py" "$base" "$per_label" "$length" 4 1 2
    agree=0
    for seed in $(seq 1 "$seeds"); do
      rm -rf "$base.full" "$base.est"
      cp -r "$base" "$base.full"
      cp -r "$base" "$base.est"
      "$tool" -t 2 -D "$base.full" -s "$seed" -v 1 --no-progress "${extra[@]}" >"$base.full.out"
      "$tool" -t 2 -D "$base.est" -s "$seed" -M 10 --precision 0.01 --no-progress "${extra[@]}" >/dev/null 2>&1
      # Exact ratios by name, the exact 10th, and the names in one top 10 only.
      verdict=$(python3 - "$base.full.out" "$base.full/valid_parameter" "$base.est/valid_parameter" <<'EOF'
import sys
ratio = {}
for line in open(sys.argv[1]):
    parts = line.rstrip("\n").split("\t")
    if len(parts) >= 5 and parts[2].startswith("sae = "):
        ratio[parts[1]] = float(parts[4].split(" = ")[1])
full = open(sys.argv[2]).read().split("\n")[:10]
est = open(sys.argv[3]).read().split("\n")[:10]
tenth = ratio[full[-1]]
odd = set(full) ^ set(est)
print("agrees" if all(abs(ratio[n] - tenth) <= 0.01 for n in odd) else "differs", len(odd))
EOF
)
      echo "seed $seed: $verdict"
      case "$verdict" in agrees*) agree=$((agree + 1)) ;; esac
    done
    echo "agreement: $agree of $seeds seeds"
    ;;
  *)
    echo "mode: curve or agreement" >&2
    exit 2
    ;;
esac
