#!/usr/bin/env bash
# Runs the real symdyn-quantize binary as a process: help, refusals, a small
# run, and seeded runs with one and two threads that must match byte for byte.
#   tool_process_test.sh <symdyn-quantize> <fixture directory>
set -uo pipefail

tool="$1"
fixtures="$2"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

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

# expect <name> <status> <stderr regex, empty for no output> -- <args...>
expect() {
  local name="$1" status="$2" pattern="$3"
  shift 4
  "$tool" "$@" >"$scratch/out" 2>"$scratch/err"
  local got=$?
  [ "$got" -eq "$status" ] || fail "$name: status $got, expected $status"
  if [ -z "$pattern" ]; then
    [ ! -s "$scratch/err" ] || fail "$name: unexpected stderr '$(cat "$scratch/err")'"
    return
  fi
  grep -Eq "$pattern" "$scratch/err" || fail "$name: stderr '$(cat "$scratch/err")' does not match '$pattern'"
}

expect help 0 '' -- --help -t 0 -D "$scratch/none"
head -1 "$scratch/out" | grep -qx 'Usage: symdyn-quantize -t KIND -D DIRECTORY \[options\]' || fail "help: first line"
[ ! -e "$scratch/none" ] || fail "help: touched the directory"

expect unknown-option 1 "^symdyn-quantize: unrecognised option '--foo'$" -- --foo
[ "$(wc -l <"$scratch/err")" -eq 1 ] || fail "unknown-option: one line on stderr"

mkdir -p "$scratch/missing"
expect missing-dataset 1 '^symdyn-quantize: .*missing//dataset: cannot be opened for reading$' -- -t 0 -D "$scratch/missing"
[ ! -e "$scratch/missing/valid_parameter" ] || fail "missing-dataset: wrote valid_parameter"

cp -r "$fixtures/plain" "$scratch/plain"
expect small-run 0 '' -- -t 0 -D "$scratch/plain" -r 0 -v 1 -o
grep -q '^find [0-9]* valid partitions and output [0-9]* valid partitions$' "$scratch/out" || fail "small-run: counts line"
[ -s "$scratch/plain/valid_parameter" ] || fail "small-run: empty valid_parameter"
while IFS= read -r name; do
  [ -f "$scratch/plain/${name}_dist" ] || fail "small-run: no matrix file for $name"
done <"$scratch/plain/valid_parameter"

for threads in 1 2; do
  cp -r "$fixtures/sensors" "$scratch/seeded$threads"
  OMP_NUM_THREADS=$threads "$tool" -t 2 -D "$scratch/seeded$threads" -o -s 9 >/dev/null 2>&1 ||
    fail "seeded run with $threads threads"
done
diff -r "$scratch/seeded1" "$scratch/seeded2" >/dev/null || fail "seeded runs differ between 1 and 2 threads"

# The progress line. Through a pseudo-terminal (script(1) runs the tool with
# its standard streams on one), the run draws it on stderr, redrawn after
# carriage returns, and ends it with a newline; with -v the counts line, the
# run's last output, comes after that newline. Redirected, nothing is added
# (the small run above checks an empty stderr); --no-progress silences it on a
# terminal too.
# plain: the captured terminal text with carriage returns and the erase-line
# sequence taken out, so each drawn state stands one after another.
plain() { tr -d '\r' <"$1" | sed 's/\x1b\[K//g'; }
progress_re='combination [0-9]+/[0-9]+  candidate [0-9]+/[0-9]+  pairs [0-9]+  elapsed [0-9]+:[0-9]{2}  left (~[0-9:]+|\?)'
cp -r "$fixtures/sensors" "$scratch/tty"
script -qec "'$tool' -t 2 -D '$scratch/tty' -r 0 -d 0" /dev/null >"$scratch/tty.out" 2>&1 || fail "tty: run through a terminal"
plain "$scratch/tty.out" | grep -Eq "^($progress_re)+$" || fail "tty: no progress line in '$(cat -v "$scratch/tty.out")'"
plain "$scratch/tty.out" | tail -1 | grep -Eq "combination 2/2  candidate ([0-9]+)/\1  .*left ~0:00$" ||
  fail "tty: the last state is not the finished run"
[ "$(tail -c 1 "$scratch/tty.out" | od -An -c | tr -d ' ')" = '\n' ] || fail "tty: the line does not end with a newline"
script -qec "'$tool' -t 2 -D '$scratch/tty' -r 0 -d 0 -v 1 --progress" /dev/null >"$scratch/tty.out" 2>&1 ||
  fail "tty-verbose: run through a terminal"
plain "$scratch/tty.out" | tail -2 | head -1 | grep -Eq "($progress_re)$" || fail "tty-verbose: no progress line before the last output"
plain "$scratch/tty.out" | tail -1 | grep -Eq '^find [0-9]+ valid partitions and output [0-9]+ valid partitions$' ||
  fail "tty-verbose: the counts line is not last on a line of its own"
script -qec "'$tool' -t 2 -D '$scratch/tty' -r 0 -d 0 --no-progress" /dev/null >"$scratch/tty.out" 2>&1 ||
  fail "tty-silenced: run through a terminal"
[ ! -s "$scratch/tty.out" ] || fail "tty-silenced: wrote '$(cat -v "$scratch/tty.out")'"
cp -r "$fixtures/sensors" "$scratch/piped"
"$tool" -t 2 -D "$scratch/piped" -r 0 -d 0 --progress >"$scratch/out" 2>"$scratch/err" || fail "piped-forced: run"
grep -Eq "$progress_re" "$scratch/err" || fail "piped-forced: --progress drew no line on a redirected stderr"

# --apply: the best name of a search applied to the dataset directory (one
# line per series on stdout) and to a plain data file; the same lines in a
# file with --apply-output; a malformed name is one line and status 1.
cp -r "$fixtures/plain" "$scratch/applied"
"$tool" -t 0 -D "$scratch/applied" -r 0 -d 1 -n 1 -s 3 >/dev/null 2>&1 || fail "apply: search"
expect apply-directory 0 '' -- --apply "$scratch/applied/valid_parameter" -t 0 -D "$scratch/applied"
[ "$(wc -l <"$scratch/out")" -eq "$(wc -l <"$scratch/applied/dataset")" ] || fail "apply-directory: one line per series"
grep -Eqv '^[0-9 ]*$' "$scratch/out" && fail "apply-directory: not symbols: $(head -c 200 "$scratch/out")"
cp "$scratch/out" "$scratch/applied.out"
expect apply-file 0 '' -- --apply "$(head -1 "$scratch/applied/valid_parameter")" -D "$scratch/applied/dataset" \
  --apply-output "$scratch/applied/symbols"
[ ! -s "$scratch/out" ] || fail "apply-file: wrote to stdout"
cmp -s "$scratch/applied/symbols" "$scratch/applied.out" || fail "apply-file: the file differs from the directory's lines"
expect apply-bad-name 1 "^symdyn-quantize: --apply: cannot read 'D0N0\\[0\\.5\\]' as a partition name: at offset 7 " \
  -- --apply 'D0N0[0.5]' -D "$scratch/applied/dataset"
[ "$(wc -l <"$scratch/err")" -eq 1 ] || fail "apply-bad-name: one line on stderr"

# Interrupted runs: the signal ends the process (non-zero status), no
# temporary file stays, and the earlier run's list is left as it was. The
# signal goes once the progress line shows the search under way (the search
# takes tens of seconds), so it always meets a run in progress.
mkdir -p "$scratch/big"
awk 'BEGIN { srand(7); for (i = 0; i < 24; i++) { line = ""; for (j = 0; j < 400; j++) line = line sprintf("%.3f ", rand() * 2 - 1); print line } }' \
  >"$scratch/big/dataset"
for sig in INT TERM; do
  echo "D0N0[1.000000]" >"$scratch/big/valid_parameter"
  "$tool" -t 0 -D "$scratch/big" -A 8 -o --progress >/dev/null 2>"$scratch/big-$sig.err" &
  pid=$!
  wait_for 60 "interrupt-$sig: the search began" grep -q 'candidate [1-9]' "$scratch/big-$sig.err"
  kill "-$sig" "$pid"
  wait "$pid"
  got=$?
  [ "$got" -ne 0 ] || fail "interrupt-$sig: status 0 (the run ended before the signal?)"
  [ "$(cat "$scratch/big/valid_parameter")" = "D0N0[1.000000]" ] || fail "interrupt-$sig: earlier list replaced"
  [ "$(find "$scratch/big" -type f | wc -l)" -eq 2 ] || fail "interrupt-$sig: files left: $(ls -A "$scratch/big")"
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all tool process checks passed"
