# Sourced by the process tests: opens a report page in headless Chromium.
#   if page_dom PAGE WORK; then dom=$(cat "$WORK/dom.html"); ...checks...; fi
# writes the page's DOM, once its scripts have run, to WORK/dom.html; fails
# the test (through the caller's `fail`) on a console message; returns 1 with
# a note where Chromium is missing or does not start, so the caller skips
# its checks.
page_dom() {
  local page=$1 work=$2 browser
  browser=$(command -v chromium || command -v chromium-browser || true)
  [ -n "$browser" ] || return 1
  "$browser" --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir="$work/profile" \
    --enable-logging=stderr --v=0 --dump-dom "file://$page" > "$work/dom.html" 2> "$work/browser.err"
  if [ ! -s "$work/dom.html" ]; then
    echo "note: Chromium did not start; page not opened"
    return 1
  fi
  ! grep -q "CONSOLE\|Uncaught" "$work/browser.err" || fail "browser console: $(grep CONSOLE "$work/browser.err")"
}
