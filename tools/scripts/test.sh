#!/usr/bin/env bash
# Runs every test layer: native unit tests, the same tests under ASan/UBSan
# and under TSan, the Windows unit-test exe under wine64, then the
# integration scripts (the Linux ones again under TSan), a short run of
# each fuzz target and the browser tests.
# Prints one closing line that counts passes and failures; exits non-zero
# on any failure.
set -uo pipefail
source "$(dirname "$0")/lib.sh"

bash "$ROOT/tools/scripts/setup.sh" || die "setup failed"

started=$(date +%s)
LAST_RECORD=$started
PASSED=0
FAILED=0
FAILED_LAYERS=()
PIDS=()

cleanup() {
  local p
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  if [[ -n "${WINESERVER_STARTED:-}" ]]; then WINEPREFIX="$WINEPREFIX" wineserver -k 2>/dev/null || true; fi
}
trap cleanup EXIT

record() {  # layer passed failed
  PASSED=$((PASSED + $2))
  FAILED=$((FAILED + $3))
  ((${3} == 0)) || FAILED_LAYERS+=("$1")
  printf '%s: %d passed, %d failed (%d s)\n' "$1" "$2" "$3" $(($(date +%s) - LAST_RECORD))
  LAST_RECORD=$(date +%s)
}

build() {
  local preset=$1; shift
  say "building $preset"
  if ! cmake --preset "$preset" -S "$ROOT" >"$ROOT/build/$preset.configure.log" 2>&1; then
    cat "$ROOT/build/$preset.configure.log" >&2
    return 1
  fi
  cmake --build "$ROOT/build/$preset" -j"$JOBS" "$@" 2>&1 | tail -n 40
  return "${PIPESTATUS[0]}"
}

# gtest output → "passed failed"; a crash before the summary is one failure.
gtest_counts() {
  local log=$1 rc=$2 p f
  p=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$log" | tail -1)
  f=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) test.*listed below.*/\1/p' "$log" | tail -1)
  p=${p:-0}; f=${f:-0}
  if ((rc != 0 && f == 0)); then f=1; fi
  echo "$p $f"
}

# A layer that hangs fails on its own after LAYER_LIMIT seconds (it then
# names the test it was in), so one stuck test cannot use up the whole run.
LAYER_LIMIT="${LAYER_LIMIT:-1200}"
timed_out() {  # log rc
  (($2 == 124 || $2 == 137)) || return 1
  echo "timed out after $LAYER_LIMIT s; last started: $(grep -E '^\[ RUN      \]|^# ' "$1" | tail -n 1)" >&2
  tail -n 15 "$1" >&2
}

run_gtest() {  # layer log command...
  local layer=$1 log=$2; shift 2
  timeout --kill-after=10 "$LAYER_LIMIT" "$@" </dev/null >"$log" 2>&1
  local rc=$?
  timed_out "$log" "$rc"
  grep -E '^\[  FAILED  \]|Failure$|^.*: error:' "$log" | head -n 40 >&2 || true
  # shellcheck disable=SC2046
  record "$layer" $(gtest_counts "$log" "$rc")
}


mkdir -p "$ROOT/build"
start_xvfb || die "could not start Xvfb"
say "X display $DISPLAY"

build linux || record "build (linux)" 0 1
build linux-asan --target lumesdale_tests || record "build (linux-asan)" 0 1
build linux-tsan --target lumesdale_tests lumesdale_exe tellvane-relay tellvane-viewer || record "build (linux-tsan)" 0 1
build windows || record "build (windows)" 0 1
ensure_wine_prefix "$WINEPREFIX"
wineserver -p 2>/dev/null && WINESERVER_STARTED=1

if [[ -x "$ROOT/build/linux/tests/lumesdale_tests" ]]; then
  run_gtest "unit (linux)" "$ROOT/build/unit-linux.log" "$ROOT/build/linux/tests/lumesdale_tests"
fi
if [[ -x "$ROOT/build/linux-asan/tests/lumesdale_tests" ]]; then
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    run_gtest "unit (linux-asan)" "$ROOT/build/unit-asan.log" "$ROOT/build/linux-asan/tests/lumesdale_tests"
fi
# ThreadSanitizer: the unit tests here, the Linux integration scripts with
# the TSan build's programs below; any report fails its layer.
# Suppressions are for third-party code only.
TSAN_BASE="suppressions=$ROOT/tools/tsan.supp halt_on_error=0 second_deadlock_stack=1"
rm -rf "$ROOT/build/tsan" && mkdir -p "$ROOT/build/tsan"
if [[ -x "$ROOT/build/linux-tsan/tests/lumesdale_tests" ]]; then
  TSAN_OPTIONS="$TSAN_BASE exitcode=66" \
    run_gtest "unit (linux-tsan)" "$ROOT/build/unit-tsan.log" "$ROOT/build/linux-tsan/tests/lumesdale_tests"
fi
if [[ -f "$ROOT/build/windows/tests/lumesdale_tests.exe" ]]; then
  pushd "$ROOT/build/windows/tests" >/dev/null
  run_gtest "unit (windows, wine)" "$ROOT/build/unit-wine.log" "$WINE" ./lumesdale_tests.exe
  popd >/dev/null
fi

# A script layer prints "ok ..." / "not ok ..." lines; a non-zero exit
# without any "not ok" still counts as one failure.
run_script() {  # layer log command...
  local layer=$1 log=$2 rc p f
  shift 2
  timeout --kill-after=10 "$LAYER_LIMIT" "$@" </dev/null >"$log" 2>&1
  rc=$?
  timed_out "$log" "$rc"
  grep -E '^(ok|not ok)' "$log" || true
  p=$(grep -c '^ok' "$log"); f=$(grep -c '^not ok' "$log")
  if ((rc != 0 && f == 0)); then f=1; tail -n 20 "$log"; fi
  record "$layer" "$p" "$f"
}

run_script "include direction" "$ROOT/build/include-check.log" bash "$ROOT/tools/scripts/include_check.sh"

for script in "$ROOT"/tests/integration/*_test.sh "$ROOT"/tests/wine/*_test.sh; do
  [[ -f "$script" ]] || continue
  name="$(basename "$script" _test.sh)"
  run_script "$name" "$ROOT/build/integration-$name.log" bash "$script"
done

# The Linux scripts again with the TSan build's programs (the exe is the
# first pass's alone); a report of any of its processes (each lands in
# build/tsan/<script>.<pid>) fails the script.
tsan_script() {  # name script
  local name=$1 rc reports
  LUMESDALE_BIN="$ROOT/build/linux-tsan" TSAN_OPTIONS="$TSAN_BASE log_path=$ROOT/build/tsan/$name" bash "$2"
  rc=$?
  reports=$(ls "$ROOT/build/tsan/$name".* 2>/dev/null)
  if [[ -n "$reports" ]]; then
    echo "not ok ThreadSanitizer reports:" $reports
    return 1
  fi
  return "$rc"
}
if [[ -x "$ROOT/build/linux-tsan/lumesdale" ]]; then
  export -f tsan_script
  export ROOT TSAN_BASE
  for script in "$ROOT"/tests/integration/*_test.sh; do
    name="$(basename "$script" _test.sh)"
    run_script "$name (linux-tsan)" "$ROOT/build/integration-tsan-$name.log" \
      bash -c 'tsan_script "$0" "$1"' "$name" "$script"
  done
fi

# Each fuzz target for 5 seconds from its seeds: they keep building and
# starting. ./x fuzz runs them for longer.
run_script "fuzz (5 s each)" "$ROOT/build/fuzz-smoke.log" bash "$ROOT/tools/scripts/fuzz.sh" 5

# Every page state against the API's test double, then the real panel
# with the development relay and viewer: the Linux agent, then the exe.
run_script "browser (test double)" "$ROOT/build/browser-double.log" bash "$ROOT/tests/browser/run.sh"
run_script "browser (agent)" "$ROOT/build/browser-agent.log" \
  env LUMESDALE_AGENT="$ROOT/build/linux/lumesdale" bash "$ROOT/tests/browser/run.sh"
if [[ -f "$ROOT/build/windows/Lumesdale.exe" ]]; then
  run_script "browser (exe, wine)" "$ROOT/build/browser-exe.log" \
    env LUMESDALE_AGENT_EXE="$ROOT/build/windows/Lumesdale.exe" WINE="$WINE" bash "$ROOT/tests/browser/run.sh"
fi

echo
say "took $(( $(date +%s) - started )) s on $(nproc) cores"
if ((${#FAILED_LAYERS[@]})); then
  echo "failing layers: ${FAILED_LAYERS[*]}"
fi
echo "$PASSED passed, $FAILED failed"
((FAILED == 0))
