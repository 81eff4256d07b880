#!/bin/bash
# symdyn-monitor as a real process on a table of several channels: fit one
# monitor per named column, watch a CSV whose one channel changes, and the
# memory of a watch with a large declared window.
set -u
tool=$1
build=${2:-plain}  # "sanitized": AddressSanitizer's shadow memory makes resident sizes meaningless
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
. "$(dirname "${BASH_SOURCE[0]}")/open_in_browser.sh"

# A plant's log: a time, three sensors and a status text. Each sensor repeats
# its own cycle with a little jitter; in the new data "flow" reverses its
# cycle from row 1201 on.
table() {
  python3 -c "
import sys
rows, change = int(sys.argv[1]), int(sys.argv[2])
print('time,temp,flow,status,level')
for i in range(rows):
    j = 0.4 * ((i * 7919) % 13) / 13
    flow = (3 - i % 4) if i >= change else i % 4
    print(f'{0.5 * i:g},{i % 3 + j:.4f},{flow + j:.4f},ok,{(i // 2) % 3 + j:.4f}')
" "$1" "$2"
}
table 20000 99999999 > "$work/nominal.csv"
table 2400 1200 > "$work/new.csv"

"$tool" fit -D "$work/nominal.csv" --columns temp,flow,5 -a 4 -w 100 --seed 1 -o "$work/m.monitor" \
  2> "$work/fit.err" || fail "fit: $(cat "$work/fit.err")"
head -1 "$work/m.monitor" | grep -qx "symdyn-monitor-channels 1" || fail "version line: $(head -1 "$work/m.monitor")"
grep -q "^3 channels of 20000 rows, each threshold at false-alarm rate 0.000333333 per window (0.001 / 3, Bonferroni)$" \
  "$work/fit.err" || fail "fit summary: $(cat "$work/fit.err")"
grep -q "^channel level (column 5): " "$work/fit.err" || fail "numbered column named by the header: $(cat "$work/fit.err")"
grep -q "^combined: [0-9]* of 100 held-out windows with a channel above its threshold" "$work/fit.err" ||
  fail "combined calibration: $(cat "$work/fit.err")"

# The change in flow alone: every window after it names flow and only flow.
"$tool" watch "$work/m.monitor" -i "$work/new.csv" --time-column --report "$work/page.html" \
  > "$work/out" 2> "$work/err"; status=$?
[ $status -eq 2 ] || fail "watch: status $status, $(cat "$work/err")"
[ "$(head -1 "$work/out")" = "# end temp flow level alarm above time" ] || fail "header: $(head -1 "$work/out")"
awk '!/^#/ { n++; if (NF != 7) exit 1; if ($1 <= 1200 && $5 != 0) exit 1;
             if ($1 > 1400 && ($5 != 1 || $6 != "flow")) exit 1; if ($7 != 0.5 * ($1 - 1)) exit 1 }
     END { if (n != 24) exit 1 }' "$work/out" || fail "windows: $(cat "$work/out")"
grep -q "^watched 2400 rows of 3 channels: 24 windows, 1[0-2] alarms, the first ending at 1[234]00$" "$work/err" ||
  fail "summary: $(cat "$work/err")"
grep -q "^channel flow: 1[0-2] windows above its threshold$" "$work/err" || fail "flow summary: $(cat "$work/err")"
! grep -q "^channel temp:\|^channel level:" "$work/err" || fail "other channels alarmed: $(cat "$work/err")"
[ "$(grep -o '<h3>' "$work/page.html" | wc -l)" -eq 3 ] || fail "one panel per channel"

# The page in a real browser: it loads without a console message and shows
# one panel per channel, each with its threshold line, and a dot for each of
# flow's windows above its threshold.
if page_dom "$work/page.html" "$work"; then
  dom=$(cat "$work/dom.html")
  [ "$(echo "$dom" | grep -o '<h3>[a-z]*' | tr '\n' ' ')" = "<h3>temp <h3>flow <h3>level " ] ||
    fail "panels: $(echo "$dom" | grep -o '<h3>[^<]*')"
  [ "$(echo "$dom" | grep -o 'stroke-dasharray="6 4"' | wc -l)" -eq 3 ] || fail "threshold lines"
  above=$(sed -n 's/^channel flow: \([0-9]*\) windows above its threshold$/\1/p' "$work/err")
  [ "$(echo "$dom" | grep -o '<circle' | wc -l)" -eq "$above" ] || fail "alarm dots: $above windows above"
fi

# Without a header, by the fitted column numbers; a missing column is one line.
tail -n +2 "$work/new.csv" | "$tool" watch "$work/m.monitor" --time-column > "$work/out2" 2> "$work/err2"
[ $? -eq 2 ] || fail "headerless: $(cat "$work/err2")"
cmp -s "$work/out" "$work/out2" || fail "headerless lines differ: $(diff "$work/out" "$work/out2" | head -5)"
printf 'time,temp,level\n0,1,2\n' | "$tool" watch "$work/m.monitor" > /dev/null 2> "$work/err3"
[ $? -eq 1 ] || fail "missing column status"
[ "$(cat "$work/err3")" = "symdyn-monitor: standard input:1: no column 'flow' in the header" ] ||
  fail "missing column: $(cat "$work/err3")"
# A bad field after 5 windows: their lines, then the error naming the column.
{ head -501 "$work/new.csv"; echo "250,1,x,ok,2"; tail -n +502 "$work/new.csv"; } |
  "$tool" watch "$work/m.monitor" --time-column > "$work/out4" 2> "$work/err4"
[ $? -eq 1 ] || fail "bad field status"
[ "$(grep -vc '^#' "$work/out4")" -eq 5 ] || fail "windows before the bad field: $(cat "$work/out4")"
[ "$(cat "$work/err4")" = "symdyn-monitor: standard input:502: column flow: cannot read 'x' as a number" ] ||
  fail "bad field: $(cat "$work/err4")"

# A declared window of 2^22 symbols costs memory only as values fill it
# (measured in the plain build only).
if [ "$build" = sanitized ]; then
  echo PASS
  exit 0
fi
python3 -c "
for i in range(20000): print(i % 4 + 0.5 * ((i * 7919) % 13) / 13)
" > "$work/nominal.txt"
"$tool" fit -D "$work/nominal.txt" -a 4 -w 100 --seed 1 -o "$work/one.monitor" 2> /dev/null || fail "single fit"
sed -e 's/^window 100$/window 4194304/' -e 's/^step 100$/step 4194304/' \
  -e 's/^\(calibration [^ ]* [^ ]* [^ ]*\) 100 100$/\1 4194304 4194304/' "$work/one.monitor" > "$work/big.monitor"
kb=$(python3 -c "
import resource, subprocess, sys
data = ''.join(f'{i % 4 + 0.25}\n' for i in range(1000)).encode()
p = subprocess.run([sys.argv[1], 'watch', sys.argv[2]], input=data, capture_output=True)
assert p.returncode == 0, p.stderr
print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
" "$tool" "$work/big.monitor") || fail "large window watch"
[ "$kb" -lt 40000 ] || fail "a window of 2^22 declared, 1000 values read: $kb KB resident"
echo PASS
