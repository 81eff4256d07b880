#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under ASan+UBSan, replays every kept
# regression case, then fuzzes each target for a fixed time, as many targets
# at once as there are cores.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# SECONDS per target (default 20; the CI run takes 4; use 600 or more for a long run),
# TARGET names without the fuzz_ prefix (default: all). The working corpus
# grows in build-fuzz/corpus/<target> (seeded from fuzz/corpus/<target>); a
# failing input is written to build-fuzz/artifacts/<target>/ and the script
# exits non-zero. Keep such an input as fuzz/regressions/<target>/<name> once
# the fault is fixed, so every later run replays it.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
seconds="${1:-20}"
shift || true
all=(dataset series_line symbol_files model_file chain_text config gparam expression command_line inference readers stream
     partition_name journal stream_cuts monitor_file value_text)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all[@]}")

build="$root/build-fuzz"
jobs="$(nproc)"
CXX=clang++ CC=clang cmake -S . -B "$build" -DSYMDYN_BUILD_FUZZERS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if ! cmake --build "$build" --parallel "$jobs" --target "${targets[@]/#/fuzz_}" >"$build/build.log" 2>&1; then
  cat "$build/build.log"
  echo "[fuzz] build failed"
  exit 1
fi

export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Replays the regression cases of one target, then fuzzes it; the outcome goes
# to $build/result_<target>.
fuzz_one() {
  local t="$1"
  local bin="$build/fuzz/fuzz_$t"
  local result="$build/result_$t"
  local cases
  mapfile -t cases < <(find "$root/fuzz/regressions/$t" -type f ! -name '.*' 2>/dev/null | sort)
  if [ ${#cases[@]} -gt 0 ] && ! "$bin" -runs=1 "${cases[@]}" >"$build/replay_$t.log" 2>&1; then
    { tail -60 "$build/replay_$t.log"; echo "[fuzz] $t: a regression case fails"; } >"$result"
    return 1
  fi
  local corpus="$build/corpus/$t"
  local artifacts="$build/artifacts/$t/"
  mkdir -p "$corpus" "$artifacts"
  if ! "$bin" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$artifacts" "$corpus" "$root/fuzz/corpus/$t" >"$build/fuzz_$t.log" 2>&1; then
    { tail -60 "$build/fuzz_$t.log"; echo "[fuzz] $t: failure, input kept in $artifacts"; } >"$result"
    return 1
  fi
  local runs
  runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/fuzz_$t.log" | grep -o '[0-9]*$' || echo '?')"
  echo "[fuzz] $t: ${seconds}s, ${#cases[@]} regression cases, $runs executions, no failure" >"$result"
}

rm -f "$build"/result_*
running=0
for t in "${targets[@]}"; do
  fuzz_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

status=0
for t in "${targets[@]}"; do
  if [ -f "$build/result_$t" ]; then cat "$build/result_$t"; else echo "[fuzz] $t: no result"; fi
  grep -qs 'no failure$' "$build/result_$t" || status=1
done
exit $status
