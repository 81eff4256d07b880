#!/usr/bin/env bash
# Runs symdyn-quantize under the real MPI launcher: seeded runs on 2 and 3
# ranks must write the same result files and print the same output as one
# plain process; a refused dataset gives one message and status 1 on every
# rank; a rank killed mid-run leaves no result file.
#   mpi_test.sh <symdyn-quantize> <mpiexec> <fixture directory>
set -uo pipefail

tool="$1"
mpiexec="$2"
fixtures="$3"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Open MPI refuses root without a flag and more ranks than cores without
# another; other launchers take neither.
launcher=("$mpiexec")
if "$mpiexec" --version 2>&1 | grep -Eq 'Open MPI|OpenRTE'; then
  launcher+=(--oversubscribe)
  [ "$(id -u)" -ne 0 ] || launcher+=(--allow-run-as-root)
fi

# wait_for <seconds> <what> <command...>: runs the command every 50 ms until
# it succeeds; a failure naming <what> when it has not within <seconds>.
wait_for() {
  local seconds="$1" what="$2" tries
  shift 2
  for ((tries = seconds * 20; tries > 0; tries--)); do
    "$@" && return 0
    sleep 0.05
  done
  fail "$what: not within $seconds s"
  return 1
}

# run_ranks <ranks> <threads per rank> <args...>: the tool on that many ranks.
run_ranks() {
  local ranks="$1" threads="$2"
  shift 2
  OMP_NUM_THREADS="$threads" "${launcher[@]}" -n "$ranks" "$tool" "$@"
}

# Seeded runs: with matrices, and on a sample whose rows do not split evenly
# (-x 0.7 keeps 2 of each label's 3 series: 4 rows over 3 ranks, and -x 0.5
# keeps 2 rows, so one rank of 3 has none).
for args in "-o -s 9" "-x 0.7 -s 4 -om" "-x 0.5 -s 5"; do
  tag="${args// /}"
  cp -r "$fixtures/sensors" "$scratch/plain$tag"
  # shellcheck disable=SC2086
  "$tool" -t 2 -D "$scratch/plain$tag" -v 1 $args >"$scratch/plain$tag.out" 2>&1 || fail "plain run $args"
  for ranks_threads in "2 2" "3 1"; do
    set -- $ranks_threads
    dir="$scratch/ranks$1$tag"
    cp -r "$fixtures/sensors" "$dir"
    # shellcheck disable=SC2086
    run_ranks "$1" "$2" -t 2 -D "$dir" -v 1 $args >"$dir.out" 2>"$dir.err" || fail "$1 ranks $args: status $?"
    diff -r "$scratch/plain$tag" "$dir" >/dev/null || fail "$1 ranks $args: result files differ from one process"
    cmp -s "$scratch/plain$tag.out" "$dir.out" || fail "$1 ranks $args: standard output differs from one process"
  done
done
[ -n "$(ls "$scratch/plain-o-s9" | grep '_dist$')" ] || fail "seeded run wrote no matrix file"

# --apply on 2 ranks: rank 0 alone writes the symbols, as one process does; a
# malformed name is one line and status 1.
name="$(head -1 "$scratch/plain-o-s9/valid_parameter")"
"$tool" --apply "$name" -t 2 -D "$fixtures/sensors" >"$scratch/apply.out" 2>&1 || fail "apply: one process"
run_ranks 2 1 --apply "$name" -t 2 -D "$fixtures/sensors" >"$scratch/apply2.out" 2>"$scratch/apply2.err" ||
  fail "apply: 2 ranks: status $?"
cmp -s "$scratch/apply.out" "$scratch/apply2.out" || fail "apply: 2 ranks print other symbols than one process"
run_ranks 2 1 --apply 'D0N0[0.5]' -t 2 -D "$fixtures/sensors" >/dev/null 2>"$scratch/apply2.err"
[ $? -eq 1 ] || fail "apply: malformed name on 2 ranks: status not 1"
[ "$(grep -c '^symdyn-quantize: --apply: cannot read' "$scratch/apply2.err")" -eq 1 ] ||
  fail "apply: malformed name on 2 ranks: '$(cat "$scratch/apply2.err")'"

# A race on 68 series (kind 0), enough for its screening on pairs: the
# screening's pairs are dealt out like the estimate's and its rounds' rows
# are shared out too, and every rank must drop the same candidates, so output
# and files equal one process's.
mkdir -p "$scratch/race"
awk 'BEGIN { srand(3); for (i = 0; i < 68; i++) { x = 0; line = ""; phi = (i % 2) ? 0.8 : -0.5
  for (j = 0; j < 60; j++) { x = phi * x + rand() - 0.5; line = line sprintf("%.4f ", x) }; print line } }' \
  >"$scratch/race/dataset"
race_args=(-t 0 -r 0 -v 1 -o --race -M 2 -s 6)
cp -r "$scratch/race" "$scratch/race_plain"
"$tool" -D "$scratch/race_plain" "${race_args[@]}" >"$scratch/race_plain.out" 2>"$scratch/race_plain.err" ||
  fail "plain race"
[ "$(grep -c '^race: ' "$scratch/race_plain.err")" -eq 1 ] || fail "the race wrote no closing line"
grep -q $'^\tdropped\t' "$scratch/race_plain.out" || fail "the race dropped no candidate"
grep -q '^race screening round 1: ' "$scratch/race_plain.out" || fail "the race screened no candidate on pairs"
for ranks in 2 3; do
  dir="$scratch/race_ranks$ranks"
  cp -r "$scratch/race" "$dir"
  run_ranks "$ranks" 1 -D "$dir" "${race_args[@]}" >"$dir.out" 2>"$dir.err" || fail "$ranks ranks race: status $?"
  diff -r "$scratch/race_plain" "$dir" >/dev/null || fail "$ranks ranks race: result files differ from one process"
  cmp -s "$scratch/race_plain.out" "$dir.out" || fail "$ranks ranks race: standard output differs from one process"
  [ "$(grep '^race: ' "$dir.err")" = "$(grep '^race: ' "$scratch/race_plain.err")" ] ||
    fail "$ranks ranks race: closing line differs"
done

# An estimated ranking on 40 series of two labels: every rank draws the same
# pairs, measures its dealt share and gets every value, so output, the
# closing line on standard error and the written list equal one process's.
mkdir -p "$scratch/estimate"
awk 'BEGIN { srand(5); for (i = 0; i < 40; i++) { x = 0; line = ""; phi = (i % 2) ? 0.8 : -0.5
  for (j = 0; j < 60; j++) { x = phi * x + rand() - 0.5; line = line sprintf("%.4f ", x) }; print line } }' \
  >"$scratch/estimate/dataset"
estimate_args=(-t 0 -r 0 -v 1 -M 2 -s 8 --precision 0.05)
cp -r "$scratch/estimate" "$scratch/estimate_plain"
"$tool" -D "$scratch/estimate_plain" "${estimate_args[@]}" >"$scratch/estimate_plain.out" \
  2>"$scratch/estimate_plain.err" || fail "plain estimate"
grep -q '^estimated ranking: ' "$scratch/estimate_plain.err" || fail "estimate: no closing line"
for ranks in 2 3; do
  dir="$scratch/estimate_ranks$ranks"
  cp -r "$scratch/estimate" "$dir"
  run_ranks "$ranks" 1 -D "$dir" "${estimate_args[@]}" >"$dir.out" 2>"$dir.err" || fail "$ranks ranks estimate: status $?"
  diff -r "$scratch/estimate_plain" "$dir" >/dev/null || fail "$ranks ranks estimate: result files differ from one process"
  cmp -s "$scratch/estimate_plain.out" "$dir.out" || fail "$ranks ranks estimate: standard output differs"
  [ "$(grep '^estimated ranking: ' "$dir.err")" = "$(grep '^estimated ranking: ' "$scratch/estimate_plain.err")" ] ||
    fail "$ranks ranks estimate: closing line differs"
done

# Without --seed the ranks still agree on one sample and finish.
cp -r "$fixtures/sensors" "$scratch/unseeded"
run_ranks 2 1 -t 2 -D "$scratch/unseeded" -x 0.7 -o >/dev/null 2>&1 || fail "unseeded 2 ranks: status $?"
[ -s "$scratch/unseeded/valid_parameter" ] || fail "unseeded 2 ranks: empty valid_parameter"

# A refused dataset: one message, status 1 from every rank. Each rank notes
# its own status through a shell around the tool.
mkdir -p "$scratch/bad"
printf '1 2 x\n' >"$scratch/bad/dataset"
export STATUS_DIR="$scratch/status"
mkdir -p "$STATUS_DIR"
OMP_NUM_THREADS=1 "${launcher[@]}" -n 2 bash -c \
  '"$0" "$@"; s=$?; echo "$s" >"$STATUS_DIR/rank$OMPI_COMM_WORLD_RANK$PMI_RANK"; exit $s' \
  "$tool" -t 0 -D "$scratch/bad" >"$scratch/bad.out" 2>"$scratch/bad.err"
got=$?
[ "$got" -eq 1 ] || fail "bad dataset: launcher status $got, expected 1"
[ "$(cat "$STATUS_DIR"/rank* 2>/dev/null | tr '\n' ' ')" = "1 1 " ] ||
  fail "bad dataset: rank statuses '$(cat "$STATUS_DIR"/rank* 2>/dev/null | tr '\n' ' ')', expected 1 on both"
messages="$(grep -c '^symdyn-quantize: ' "$scratch/bad.err")"
[ "$messages" -eq 1 ] || fail "bad dataset: $messages messages, expected 1: $(cat "$scratch/bad.err")"
grep -q "^symdyn-quantize: .*bad//dataset:1: expected a number, found 'x'$" "$scratch/bad.err" ||
  fail "bad dataset: message $(grep '^symdyn' "$scratch/bad.err")"
[ ! -e "$scratch/bad/valid_parameter" ] || fail "bad dataset: wrote valid_parameter"

# A rank killed mid-run: the job fails and no result file appears.
mkdir -p "$scratch/big"
awk 'BEGIN { srand(7); for (i = 0; i < 24; i++) { line = ""; for (j = 0; j < 400; j++) line = line sprintf("%.3f ", rand() * 2 - 1); print line } }' \
  >"$scratch/big/dataset"
run_ranks 2 1 -t 0 -D "$scratch/big" -A 8 -o --progress >/dev/null 2>"$scratch/killed.err" &
launcher_pid=$!
# Every process below the launcher (the ranks are its children or
# grandchildren, depending on how the shell starts it).
descendants() {
  local child
  for child in $(pgrep -P "$1"); do
    echo "$child"
    descendants "$child"
  done
}
# rank_one: sets `victim` to the process of rank 1; true once there is one.
victim=""
rank_one() {
  local child
  for child in $(descendants "$launcher_pid"); do
    if tr '\0' '\n' <"/proc/$child/environ" 2>/dev/null | grep -qx 'OMPI_COMM_WORLD_RANK=1'; then victim="$child"; fi
  done
  [ -n "$victim" ]
}
# Rank 1 dies once rank 0's progress line shows the shared search under way
# (it takes tens of seconds).
if wait_for 60 "killed rank: the search began" grep -q 'candidate [1-9]' "$scratch/killed.err" &&
  wait_for 60 "killed rank: rank 1 found" rank_one; then
  kill -KILL "$victim"
else
  kill "$launcher_pid"
fi
wait "$launcher_pid"
got=$?
[ "$got" -ne 0 ] || fail "killed rank: status 0"
[ ! -e "$scratch/big/valid_parameter" ] || fail "killed rank: valid_parameter written"
# The launcher may end rank 0 by SIGKILL, which leaves its lock file (the
# next run takes it over); no other file may stay.
[ "$(find "$scratch/big" -type f ! -name .symdyn-quantize.lock | wc -l)" -eq 1 ] ||
  fail "killed rank: files left: $(ls -A "$scratch/big")"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all MPI checks passed"
