#!/usr/bin/env bash
# The fuzz targets (tests/fuzz/*_fuzz.cc): builds them with the fuzz preset
# and runs each for SECONDS (default 60), as many at a time as there are
# jobs. Each starts from its seed corpus and the corpus it grew on earlier
# runs (build/fuzz/corpus/<target>). Prints one line per target with its
# executions and result; a crash keeps its reproducer under
# build/fuzz/crashes/ and makes the exit status non-zero.
#   fuzz.sh [SECONDS] [TARGET...]
set -uo pipefail
source "$(dirname "$0")/lib.sh"

seconds="${1:-60}"
shift || true
[[ "$seconds" =~ ^[0-9]+$ ]] && ((seconds > 0)) || die "SECONDS must be a positive whole number"
out="$ROOT/build/fuzz"

targets=("$@")
if ((${#targets[@]} == 0)); then
  for src in "$ROOT"/tests/fuzz/*_fuzz.cc; do targets+=("$(basename "$src" .cc)"); done
fi

say "building the fuzz targets"
mkdir -p "$out"
if ! cmake --preset fuzz -S "$ROOT" >"$out/configure.log" 2>&1; then
  cat "$out/configure.log" >&2
  die "configuring the fuzz preset failed"
fi
cmake --build "$out" -j"$JOBS" --target "${targets[@]}" 2>&1 | tail -n 40
((PIPESTATUS[0] == 0)) || die "building the fuzz targets failed"

mkdir -p "$out/crashes" "$out/logs"
# One target's run; its line goes to logs/<target>.result.
run_one() {
  local t=$1 corpus="$out/corpus/$1" seeds="$ROOT/tests/fuzz/corpus/$1" log="$out/logs/$1.log" rc
  mkdir -p "$corpus"
  local dirs=("$corpus")
  [[ -d "$seeds" ]] && dirs+=("$seeds")
  # New inputs go to the first folder only: the seeds in the tree stay as
  # they are. -timeout: one input running this long counts as a hang.
  (cd "$out" && timeout --kill-after=10 $((seconds + 120)) "$out/tests/fuzz/$t" \
      -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$out/crashes/$t-" "${dirs[@]}") </dev/null >"$log" 2>&1
  rc=$?
  local execs
  execs=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\)/\1/p' "$log" | tail -n 1)
  if ((rc == 0)); then
    echo "ok $t: ${execs:-0} executions in $seconds s" >"$out/logs/$t.result"
  else
    local repro
    repro=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)
    echo "not ok $t: exit $rc after ${execs:-?} executions; reproducer ${repro:-none} (log $log)" >"$out/logs/$t.result"
  fi
}

running=0
for t in "${targets[@]}"; do
  rm -f "$out/logs/$t.result"
  run_one "$t" &
  running=$((running + 1))
  if ((running >= JOBS)); then
    wait -n
    running=$((running - 1))
  fi
done
wait

failed=0
for t in "${targets[@]}"; do
  line=$(cat "$out/logs/$t.result" 2>/dev/null || echo "not ok $t: no result")
  echo "$line"
  [[ "$line" == ok* ]] || failed=$((failed + 1))
done
((failed == 0))
