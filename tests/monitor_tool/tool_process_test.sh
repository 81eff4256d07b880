#!/bin/bash
# symdyn-monitor as a real process: help, a refusal, fit, then watch reading a
# pipe while values are still being written, and the report page in Chromium.
set -u
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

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
  for _ in $(seq 1 100); do
    [ -s "$work/out" ] && break
    sleep 0.05
  done
  [ -s "$work/out" ] && echo early > "$work/early"
  python3 -c "
for i in range(300): print(3 - i % 4)
"
} > "$work/pipe"
wait $watcher || fail "watch: $(cat "$work/watch.err")"
[ -f "$work/early" ] || fail "no window line before the input ended"
[ "$(wc -l < "$work/out")" -eq 6 ] || fail "windows: $(cat "$work/out")"
awk 'NR <= 3 && $4 != 0 { exit 1 } NR >= 4 && $4 != 1 { exit 1 }' "$work/out" || fail "alarms: $(cat "$work/out")"
grep -q "watched 600 values (600 symbols): 6 windows, 3 alarms, the first ending at 400" "$work/watch.err" ||
  fail "summary: $(cat "$work/watch.err")"

# The page in a real browser: it loads without a console message and shows
# the plot with its threshold line and three alarm dots.
browser=$(command -v chromium || command -v chromium-browser || true)
if [ -n "$browser" ]; then
  dom=$("$browser" --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir="$work/profile" \
        --enable-logging=stderr --v=0 --dump-dom "file://$work/page.html" 2> "$work/browser.err")
  if [ -n "$dom" ]; then
    ! grep -q "CONSOLE\|Uncaught" "$work/browser.err" || fail "browser console: $(grep CONSOLE "$work/browser.err")"
    echo "$dom" | grep -q "symdyn-monitor report" || fail "page title"
    [ "$(echo "$dom" | grep -o '<circle' | wc -l)" -eq 3 ] || fail "alarm dots"
    echo "$dom" | grep -q 'stroke-dasharray="6 4"' || fail "threshold line"
  else
    echo "note: Chromium did not start; page not opened"
  fi
fi
echo PASS
