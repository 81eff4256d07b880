#!/usr/bin/env bash
# The full search against the race for the best 10 (--race -M 10), back to
# back on the same generated dataset, 2 threads, --seed 1, matrices written
# (-o). Prints one row per dataset: wall seconds of each, their ratio, the
# pairs scored by each, and whether the 10 written lines, their matrix files
# and their sae, discr and ratio are identical.
#   race_vs_exhaustive.sh <symdyn-quantize> <scratch directory> [name ...]
# Datasets (make_ar_dataset.py): ar100x2000 (4 labels of 25 series of 2000
# values), kind0_60x1000 (kind 0: 60 series of 1000 values, every series its
# own label), short200x150 (4 labels of 50 series of 150 values). Extra
# options for both runs go in RACE_ARGS (for example "-A 4"); RACE_BEST sets
# the places raced for (-M, default 10).
set -euo pipefail
tool="$1"
scratch="$2"
shift 2
names=("$@")
[ "${#names[@]}" -gt 0 ] || names=(ar100x2000 kind0_60x1000 short200x150)
here="$(cd "$(dirname "$0")" && pwd)"
export OMP_NUM_THREADS="${OMP_NUM_THREADS:-2}"
read -r -a extra <<<"${RACE_ARGS:-}"
best="${RACE_BEST:-10}"
mkdir -p "$scratch"

make_dataset() {
  case "$1" in
    ar100x2000) python3 "$here/make_ar_dataset.py" "$2" 25 2000 4 1 2 ;;
    kind0_60x1000) python3 "$here/make_ar_dataset.py" "$2" 15 1000 4 2 0 ;;
    short200x150) python3 "$here/make_ar_dataset.py" "$2" 50 150 4 3 2 ;;
    *) echo "unknown dataset $1" >&2; exit 2 ;;
  esac
}
kind_of() { [ -e "$1/dataset" ] && echo 0 || echo 2; }

# The candidate lines (name, sae, discr, ratio) of the written names.
written_numbers() {
  local dir="$1" out="$2"
  while read -r name; do
    grep -F "	$name	sae = " "$out" | cut -f2- | head -1
  done <"$dir/valid_parameter"
}

printf '%-14s %10s %10s %7s %12s %12s  %s\n' dataset full_s race_s ratio full_pairs race_pairs identical
for name in "${names[@]}"; do
  base="$scratch/$name"
  rm -rf "$base" "$base.full" "$base.race"
  make_dataset "$name" "$base"
  kind=$(kind_of "$base")
  cp -r "$base" "$base.full"
  cp -r "$base" "$base.race"
  /usr/bin/time -f %e -o "$base.full.time" "$tool" -t "$kind" -D "$base.full" -M "$best" -s 1 -o -v 1 "${extra[@]}" \
    >"$base.full.out"
  /usr/bin/time -f %e -o "$base.race.time" "$tool" -t "$kind" -D "$base.race" -M "$best" -s 1 -o -v 1 --race \
    "${extra[@]}" >"$base.race.out"
  full=$(cat "$base.full.time")
  race=$(cat "$base.race.time")
  race_line=$(grep '^race: ' "$base.race.out")
  race_pairs=$(echo "$race_line" | sed -E 's/.* ([0-9]+) of ([0-9]+) pairs scored.*/\1/')
  full_pairs=$(echo "$race_line" | sed -E 's/.* ([0-9]+) of ([0-9]+) pairs scored.*/\2/')
  same=yes
  diff -r "$base.full" "$base.race" >/dev/null || same="no (files)"
  [ "$(written_numbers "$base.full" "$base.full.out")" = "$(written_numbers "$base.race" "$base.race.out")" ] ||
    same="no (numbers)"
  printf '%-14s %10s %10s %7.3f %12s %12s  %s  (load %s)\n' "$name" "$full" "$race" \
    "$(echo "$race / $full" | bc -l)" "$full_pairs" "$race_pairs" "$same" "$(cut -d' ' -f1-3 /proc/loadavg)"
done
