#!/usr/bin/env bash
# The result files of the real symdyn-quantize under injected faults (strace):
# a run killed at any step of its commit leaves, once the next run in the
# directory has started, exactly the earlier result set or exactly the new
# one; a commit whose renames fail leaves the earlier set exactly as it was;
# an unwritable directory or result file is refused before the search.
#   commit_faults_test.sh <symdyn-quantize>
set -uo pipefail

tool="$1"
if ! command -v strace >/dev/null; then
  echo "skipped: strace is not installed"
  exit 77
fi
# LeakSanitizer cannot run under ptrace: in a sanitizer build a traced run
# that exits normally would fail at exit for that alone.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# The earlier set (3 matrices) and the new one (4 matrices, two of them under
# the earlier names), both with the report page.
old_args=(-t 0 -r 0 -d 0 -n 0 -o -M 3 -s 1 --report)
new_args=(-t 0 -r 0 -d 0 -n 0 -o -M 4 -s 2 --report)
renames_per_list=$((1 + 1 + 4 + 1))  # the journal, the page, the matrices, the list

# Every file of a directory with a digest of its content; the page's run time
# and the directory's name are left out, the only parts that differ between
# two equal runs.
snapshot() {
  local f
  while IFS= read -r f; do
    printf '%s ' "$f"
    sed -e 's/run time<\/th><td>[^<]*/run time/' -e "s|$scratch/[A-Za-z0-9_-]*|DIR|g" "$1/$f" | md5sum
  done < <(ls -A "$1" | sort)
}

# A small dataset: 8 series of 40 values, so each run takes a moment.
mkdir -p "$scratch/base"
awk 'BEGIN { srand(3); for (i = 0; i < 8; i++) { line = ""; for (j = 0; j < 40; j++) line = line sprintf("%.3f ", rand() * 2 - 1); print line } }' \
  >"$scratch/base/dataset"
"$tool" "${old_args[@]}" -D "$scratch/base" >/dev/null 2>&1 || fail "the earlier run"
cp -r "$scratch/base" "$scratch/newref"
"$tool" "${new_args[@]}" -D "$scratch/newref" >/dev/null 2>&1 || fail "the new run"
old="$(snapshot "$scratch/base")"
new="$(snapshot "$scratch/newref")"
[ "$old" != "$new" ] || fail "the two runs wrote the same files"
[ "$(grep -c _dist <<<"$new")" -eq 4 ] || fail "the new set: $new"

# A run that takes the directory and is then refused (kind 1 needs a
# library_list): it completes or undoes what the killed run left.
next_run() { "$tool" -t 1 -D "$1" >/dev/null 2>&1; }

# SIGKILL at each rename: before the journal is in place the earlier set
# stands, from then on the new one.
for k in $(seq 1 "$renames_per_list"); do
  work="$scratch/kill_rename_$k"
  cp -r "$scratch/base" "$work"
  strace -f -o /dev/null -e trace=rename,renameat,renameat2 \
    -e inject=rename,renameat,renameat2:signal=KILL:when="$k" "$tool" "${new_args[@]}" -D "$work" >/dev/null 2>&1
  [ $? -eq 137 ] || fail "kill at rename $k: the run was not killed"
  next_run "$work"
  if [ "$k" -eq 1 ]; then want="$old"; else want="$new"; fi
  [ "$(snapshot "$work")" = "$want" ] || fail "kill at rename $k: $(ls -A "$work" | tr '\n' ' ')"
done

# SIGKILL at the removals after the renames (stale matrix, the links of the
# replaced files, the journal): the new set.
for k in 1 3 6; do
  work="$scratch/kill_unlink_$k"
  cp -r "$scratch/base" "$work"
  strace -f -o /dev/null -e trace=unlink,unlinkat \
    -e inject=unlink,unlinkat:signal=KILL:when="$k" "$tool" "${new_args[@]}" -D "$work" >/dev/null 2>&1
  [ $? -eq 137 ] || fail "kill at removal $k: the run was not killed"
  next_run "$work"
  [ "$(snapshot "$work")" = "$new" ] || fail "kill at removal $k: $(ls -A "$work" | tr '\n' ' ')"
done

# A rename that fails (the disk, a file system error): status 1, one line,
# and the earlier set exactly as it was, with nothing of this run left.
for k in $(seq 1 "$renames_per_list"); do
  work="$scratch/fail_rename_$k"
  cp -r "$scratch/base" "$work"
  strace -f -o /dev/null -e trace=rename,renameat,renameat2 \
    -e inject=rename,renameat,renameat2:error=EIO:when="$k" "$tool" "${new_args[@]}" -D "$work" \
    >/dev/null 2>"$scratch/err"
  [ $? -eq 1 ] || fail "failed rename $k: status"
  grep -Eq '^symdyn-quantize: .*: cannot write: Input/output error$' "$scratch/err" ||
    fail "failed rename $k: '$(cat "$scratch/err")'"
  [ "$(snapshot "$work")" = "$old" ] || fail "failed rename $k: $(ls -A "$work" | tr '\n' ' ')"
done

# No hard links (a file system without them, EMLINK): the replaced files are
# kept as copies, so a rename that fails still puts the earlier set back, and
# a commit without faults gives the new set.
for k in 0 3 "$renames_per_list"; do
  work="$scratch/no_links_$k"
  cp -r "$scratch/base" "$work"
  rename_fault=()
  [ "$k" -eq 0 ] || rename_fault=(-e inject=rename,renameat,renameat2:error=EIO:when="$k")
  strace -f -o /dev/null -e trace=link,linkat,rename,renameat,renameat2 -e inject=link,linkat:error=EMLINK \
    "${rename_fault[@]}" "$tool" "${new_args[@]}" -D "$work" >/dev/null 2>"$scratch/err"
  status=$?
  if [ "$k" -eq 0 ]; then
    [ $status -eq 0 ] || fail "no links: status $status: $(cat "$scratch/err")"
    [ "$(snapshot "$work")" = "$new" ] || fail "no links: $(ls -A "$work" | tr '\n' ' ')"
  else
    [ $status -eq 1 ] || fail "no links, failed rename $k: status $status"
    [ "$(snapshot "$work")" = "$old" ] || fail "no links, failed rename $k: $(ls -A "$work" | tr '\n' ' ')"
  fi
done

# Neither a link nor a copy (the copy's mode cannot be set): the commit stops
# before its first rename, with one line, and the earlier set stands.
work="$scratch/no_way_back"
cp -r "$scratch/base" "$work"
strace -f -o /dev/null -e trace=link,linkat,fchmod -e inject=link,linkat:error=EMLINK -e inject=fchmod:error=EIO \
  "$tool" "${new_args[@]}" -D "$work" >/dev/null 2>"$scratch/err"
[ $? -eq 1 ] || fail "no way back: status"
grep -Eq '^symdyn-quantize: .*: cannot keep the file it replaces until the commit is done: Input/output error$' \
  "$scratch/err" || fail "no way back: '$(cat "$scratch/err")'"
[ "$(snapshot "$work")" = "$old" ] || fail "no way back: $(ls -A "$work" | tr '\n' ' ')"

# A search killed once its journal is in place, then --apply writing into the
# directory: the apply finishes that commit first (the new set stands whole)
# and its own file appears beside it, written without a journal.
work="$scratch/kill_then_apply"
cp -r "$scratch/base" "$work"
strace -f -o /dev/null -e trace=rename,renameat,renameat2 \
  -e inject=rename,renameat,renameat2:signal=KILL:when=2 "$tool" "${new_args[@]}" -D "$work" >/dev/null 2>&1
[ $? -eq 137 ] || fail "kill then apply: the run was not killed"
[ -e "$work/.symdyn-quantize.journal" ] || fail "kill then apply: no journal left"
"$tool" --apply 'D0N0[0.000000]' -D "$work/dataset" --apply-output "$work/symbols" >/dev/null 2>"$scratch/err" ||
  fail "kill then apply: $(cat "$scratch/err")"
[ -s "$work/symbols" ] || fail "kill then apply: no symbols written"
rm -f "$work/symbols"
[ "$(snapshot "$work")" = "$new" ] || fail "kill then apply: $(ls -A "$work" | tr '\n' ' ')"

# Places that cannot be written are refused before the search: nothing is
# printed of it (-v 1 would print each combination), the files stay.
refused() {  # <name> <path for strace -P> <syscalls> <error> <message regex>
  local name="$1" path="$2" calls="$3" error="$4" pattern="$5"
  local work="$scratch/refused_$name"
  cp -r "$scratch/base" "$work"
  strace -f -o /dev/null -P "${path/@/$work}" -e inject="$calls":error="$error" \
    "$tool" "${new_args[@]}" -v 1 -D "$work" >"$scratch/out" 2>"$scratch/err"
  [ $? -eq 1 ] || fail "$name: status"
  grep -v '^strace: ' "$scratch/err" | grep -Eqx "symdyn-quantize: ${pattern/@/$work}" ||
    fail "$name: '$(cat "$scratch/err")'"
  [ ! -s "$scratch/out" ] || fail "$name: the search ran"
  [ "$(snapshot "$work")" = "$old" ] || fail "$name: $(ls -A "$work" | tr '\n' ' ')"
}
refused read-only-directory @/ access,faccessat,faccessat2 EROFS \
  '@/: cannot write results here: Read-only file system'
refused no-lock-file @//.symdyn-quantize.lock openat EACCES '@/: cannot write results here: Permission denied'
refused list-not-writable @//valid_parameter access,faccessat,faccessat2 EACCES \
  '@//valid_parameter: cannot write: Permission denied'
refused page-not-writable @//report.html access,faccessat,faccessat2 EACCES \
  '@//report.html: cannot write: Permission denied'

# Without root the permissions themselves refuse: a directory of mode 555.
if [ "$(id -u)" -ne 0 ]; then
  work="$scratch/mode555"
  cp -r "$scratch/base" "$work"
  chmod 555 "$work"
  "$tool" "${new_args[@]}" -D "$work" >/dev/null 2>"$scratch/err"
  [ $? -eq 1 ] || fail "mode 555: status"
  grep -q 'cannot write results here: Permission denied' "$scratch/err" || fail "mode 555: '$(cat "$scratch/err")'"
  chmod 755 "$work"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all commit fault checks passed"
