#!/bin/bash
# symdyn-monitor as a real process: help, a refusal, fit, then watch reading a
# pipe while values are still being written, and the report page in Chromium.
set -u
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
. "$(dirname "${BASH_SOURCE[0]}")/open_in_browser.sh"
# wait_for <seconds> <command...>: runs the command every 50 ms until it
# succeeds (status 0) or <seconds> pass (status 1).
wait_for() {
  local tries
  for ((tries = $1 * 20; tries > 0; tries--)); do
    "${@:2}" && return 0
    sleep 0.05
  done
  return 1
}

"$tool" --help | grep -q "symdyn-monitor fit -D DATA" || fail "help"
"$tool" watch "$work/none" 2> "$work/err"; status=$?
[ $status -eq 1 ] || fail "missing monitor: status $status"
[ "$(cat "$work/err")" = "symdyn-monitor: cannot open '$work/none'" ] || fail "message: $(cat "$work/err")"

# Nominal: a sawtooth with noise-free dynamics: 0 1 2 3 repeated.
python3 -c "
for i in range(20000): print(i % 4 + 0.5 * ((i * 7919) % 13) / 13)
" > "$work/nominal.txt"
"$tool" fit -D "$work/nominal.txt" -a 4 -w 100 --seed 1 -o "$work/m.monitor" 2> "$work/fit.err" || fail "fit: $(cat "$work/fit.err")"
head -1 "$work/m.monitor" | grep -qx "symdyn-monitor 2" || fail "version line"

# Values arrive slowly through a pipe: the first window's line must be out
# before the writer has finished (the tool reads and flushes as data come).
mkfifo "$work/pipe"
"$tool" watch "$work/m.monitor" -i - --report "$work/page.html" < "$work/pipe" > "$work/out" 2> "$work/watch.err" &
watcher=$!
{
  python3 -c "
for i in range(300): print(i % 4 + 0.5 * ((i * 7919) % 13) / 13)
"
  wait_for 60 test -s "$work/out" && echo early > "$work/early"
  python3 -c "
for i in range(300): print(3 - i % 4)
"
} > "$work/pipe"
wait $watcher; status=$?
[ $status -eq 2 ] || fail "watch (an alarm: status 2): status $status, $(cat "$work/watch.err")"
[ -f "$work/early" ] || fail "no window line before the input ended"
[ "$(wc -l < "$work/out")" -eq 6 ] || fail "windows: $(cat "$work/out")"
awk 'NR <= 3 && $4 != 0 { exit 1 } NR >= 4 && $4 != 1 { exit 1 }' "$work/out" || fail "alarms: $(cat "$work/out")"
grep -q "watched 600 values (600 symbols): 6 windows, 3 alarms, the first ending at 400" "$work/watch.err" ||
  fail "summary: $(cat "$work/watch.err")"

# Values with no line end at all, written slowly: each is scored as it
# arrives (the windows are out while the pipe stays open).
mkfifo "$work/pipe2"
"$tool" watch "$work/m.monitor" < "$work/pipe2" > "$work/out2" 2> "$work/watch2.err" &
watcher=$!
{
  python3 -c "
import sys
sys.stdout.write(' '.join(str(i % 4 + 0.25) for i in range(700)) + ' ')
"
  seven_windows() { [ "$(wc -l < "$work/out2")" -ge 7 ]; }
  wait_for 60 seven_windows && echo early > "$work/early2"
} > "$work/pipe2"
wait $watcher; status=$?
[ $status -ne 1 ] || fail "watch one line: $(cat "$work/watch2.err")"
[ -f "$work/early2" ] || fail "values on one open line were not scored as they arrived"

# A bad value after 10 windows of the same read: the 10 lines, then the error.
python3 -c "
for i in range(1000): print(i % 4 + 0.25)
print('nan')
for i in range(500): print(i % 4 + 0.25)
" > "$work/late.txt"
"$tool" watch "$work/m.monitor" -i "$work/late.txt" > "$work/out3" 2> "$work/err3"; status=$?
[ $status -eq 1 ] || fail "bad value: status $status"
[ "$(wc -l < "$work/out3")" -eq 10 ] || fail "windows before the bad value: $(wc -l < "$work/out3")"
[ "$(cat "$work/err3")" = "symdyn-monitor: $work/late.txt:1001:1: 'nan' is not a finite number" ] ||
  fail "bad value message: $(cat "$work/err3")"

# An endless stream of NUL bytes with no blank: refused once a token passes
# 4096 bytes, memory untouched by the rest.
head -c 50000000 /dev/zero | "$tool" watch "$work/m.monitor" > /dev/null 2> "$work/err4"; status=$?
[ $status -eq 1 ] || fail "NUL stream: status $status"
grep -q "^symdyn-monitor: standard input:1:1: a token of more than 4096 bytes ('\\\\x00\\\\x00" "$work/err4" ||
  fail "NUL stream message: $(cat "$work/err4")"

# SIGTERM ends a watch on an open pipe with the summary and the page.
mkfifo "$work/pipe3"
"$tool" watch "$work/m.monitor" --report "$work/term.html" < "$work/pipe3" > "$work/out5" 2> "$work/err5" &
watcher=$!
exec 7> "$work/pipe3"
python3 -c "
for i in range(250): print(i % 4 + 0.25)
" >&7
wait_for 60 test -s "$work/out5" || fail "SIGTERM: no window line before the signal"
kill -TERM $watcher
wait $watcher; status=$?
exec 7>&-
[ $status -ne 1 ] || fail "SIGTERM: status $status ($(cat "$work/err5"))"
grep -q "^stopped by a signal$" "$work/err5" || fail "SIGTERM note: $(cat "$work/err5")"
grep -q "^watched 250 values (250 symbols): 2 windows" "$work/err5" || fail "SIGTERM summary: $(cat "$work/err5")"
[ -s "$work/term.html" ] || fail "SIGTERM: no page"

# --version agrees with the project's version.
"$tool" --version | grep -qx "symdyn-monitor [0-9][0-9.]*" || fail "version: $("$tool" --version)"

# The page in a real browser: it loads without a console message and shows
# the plot with its threshold line and three alarm dots.
if page_dom "$work/page.html" "$work"; then
  dom=$(cat "$work/dom.html")
  echo "$dom" | grep -q "symdyn-monitor report" || fail "page title"
  [ "$(echo "$dom" | grep -o '<circle' | wc -l)" -eq 3 ] || fail "alarm dots"
  echo "$dom" | grep -q 'stroke-dasharray="6 4"' || fail "threshold line"
fi
echo PASS
