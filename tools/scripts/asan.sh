#!/usr/bin/env bash
# The unit tests alone under ASan and UBSan: builds the sanitizer preset's
# test program and runs it, on an own Xvfb when there is no display (the
# X11 tests need one). Arguments go to the test program (--gtest_filter=...).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

PIDS=()
cleanup() {
  local p
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
}
trap cleanup EXIT

say "building linux-asan"
cmake --preset linux-asan -S "$ROOT" >/dev/null
cmake --build "$ROOT/build/linux-asan" -j"$JOBS" --target lumesdale_tests
if [[ -z "${DISPLAY:-}" ]]; then start_xvfb || die "could not start Xvfb"; fi
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 "$ROOT/build/linux-asan/tests/lumesdale_tests" "$@"
