#!/usr/bin/env bash
# The exe's frame path per stage under wine64 on an own Xvfb of 1920 × 1080
# (build/windows/bench/win_stages.exe), and in the same run the peak resident
# memory (VmHWM) of the smallest GDI program (gdi_idle.exe): Wine's own
# share of any GDI program's memory.
#   WIN_STAGES_ROUNDS=N   rounds a stage (default 60)
# Not part of the test run.
set -uo pipefail
source "$(dirname "$0")/../tests/integration/lib.sh"
source "$(dirname "$0")/../tools/scripts/lib.sh"
STAGES="$WINBIN/bench/win_stages.exe"
GDI_IDLE="$WINBIN/bench/gdi_idle.exe"
for f in "$STAGES" "$GDI_IDLE"; do
  [[ -f "$f" ]] || { echo "missing $f (build the windows preset first)" >&2; exit 1; }
done
start_xvfb 1920x1080x24 || { echo "Xvfb did not start" >&2; exit 1; }

"$WINE" "$GDI_IDLE" 8 >"$WORK/gdi.out" 2>&1 &
GDI_PID=$!
PIDS+=($GDI_PID)
wait_for_line "$WORK/gdi.out" 'gdi_idle ready' 60 >/dev/null || { echo "gdi_idle did not start" >&2; exit 1; }
sleep 2
GDI_KB=$(awk '/^VmHWM:/ {print $2}' "/proc/$GDI_PID/status")
wait "$GDI_PID"

"$WINE" "$STAGES" "${WIN_STAGES_ROUNDS:-60}" 2>"$WORK/stages.err"
rc=$?
echo "gdi_idle peak RSS: $(awk "BEGIN { printf \"%.1f\", $GDI_KB / 1024 }") MB VmHWM (Wine's floor for a GDI program)"
((rc == 0)) || { echo "win_stages failed:" >&2; tail -5 "$WORK/stages.err" >&2; }
exit $rc
