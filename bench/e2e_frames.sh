#!/usr/bin/env bash
# The frame stream end to end on an own Xvfb of 1920 × 1080 whose content
# changes on every frame (x11_animator): the development relay, the Linux
# agent in embedded mode approved through its panel, and a viewer watching.
# Then ffmpeg's x11grab + MJPEG on the same desktop at about the same bytes
# per frame, as the yardstick. Prints one line per figure:
#   viewer fps (target >= 14), agent CPU s/frame, ffmpeg q and bytes/frame,
#   ffmpeg CPU s/frame, their ratio (target <= 0.45), agent CPU share on a
#   static screen during the session (target < 3 % of one core) and the
#   agent's peak RSS (VmHWM, target < 60 MB).
# With E2E_EXE set the agent is the exe under wine64 instead, and the same
# run adds: wineserver's CPU beside it, the exe's own stages measured alone
# on the same animated desktop (win_stages.exe live: BitBlt into a DIB
# section, JPEG encode) with the target exe CPU per frame <= 1.15 x their
# sum, and the smallest GDI program's peak RSS (gdi_idle.exe), Wine's floor,
# so the exe's own share of its memory shows (target < 60 MB).
#   LUMESDALE_BIN=DIR       build folder of relay, viewer, animator (default build/linux)
#   E2E_EXE=PATH            the exe to run under Wine (e.g. build/windows/Lumesdale.exe)
#   LUMESDALE_WINBIN=DIR    build folder of win_stages.exe and gdi_idle.exe (default build/windows)
#   E2E_WATCH_SECONDS=N     animated watch (default 20)
# Not part of the test run.
set -uo pipefail
source "$(dirname "$0")/../tests/integration/lib.sh"
source "$(dirname "$0")/../tools/scripts/lib.sh"
if [[ -n "${LUMESDALE_BIN:-}" ]]; then
  BIN="$LUMESDALE_BIN"
  RELAY="$BIN/tools/relay/tellvane-relay"
  VIEWER="$BIN/tools/viewer/tellvane-viewer"
  AGENT="$BIN/lumesdale"
fi
ANIMATOR="$BIN/bench/x11_animator"
WATCH="${E2E_WATCH_SECONDS:-20}"
STATIC=10
EXE_RUN="${E2E_EXE:-}"
WINBENCH="${LUMESDALE_WINBIN:-$WINBIN}/bench"
for f in "$RELAY" "$VIEWER" "$ANIMATOR"; do
  [[ -x "$f" ]] || { echo "missing $f (build it first)" >&2; exit 1; }
done
if [[ -n "$EXE_RUN" ]]; then
  for f in "$EXE_RUN" "$WINBENCH/win_stages.exe" "$WINBENCH/gdi_idle.exe"; do
    [[ -f "$f" ]] || { echo "missing $f (build the windows preset first)" >&2; exit 1; }
  done
  AGENT_CMD=("$WINE" "$EXE_RUN")
else
  [[ -x "$AGENT" ]] || { echo "missing $AGENT (build it first)" >&2; exit 1; }
  AGENT_CMD=("$AGENT")
fi
command -v ffmpeg >/dev/null || { echo "ffmpeg missing" >&2; exit 1; }
HZ=$(getconf CLK_TCK)

die() { echo "e2e_frames: $*" >&2; exit 1; }

# cpu_ticks PID: utime + stime in clock ticks (fields after the command name).
cpu_ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }
now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"$1\n\", $2 }"; }

# An own display.
start_xvfb 1920x1080x24 || die "Xvfb did not start"

"$ANIMATOR" 30 >"$WORK/animator.log" 2>&1 &
ANIM_PID=$!
PIDS+=($ANIM_PID)

start_relay || die "relay did not start"
export TELLVANE_IDENTITY_FILE="$WORK/identity.json"
[[ -n "$EXE_RUN" ]] && export TELLVANE_IDENTITY_FILE="Z:${TELLVANE_IDENTITY_FILE//\//\\}"
start_embedded_agent e2e "${AGENT_CMD[@]}" -embedded -relay "$RELAY_URL" || die "agent did not start"
wait_for_state pronto 30 || die "agent not registered"
# The wineserver of our prefix, for its CPU: the one whose environment
# names the prefix (others may serve other prefixes).
WS_PID=""
if [[ -n "$EXE_RUN" ]]; then
  for p in $(pgrep -u "$(id -u)" "^wineserver"); do
    if tr '\0' '\n' <"/proc/$p/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX"; then WS_PID=$p; fi
  done
fi
ws_ticks() { if [[ -n "$WS_PID" ]]; then cpu_ticks "$WS_PID"; else echo 0; fi; }
STATUS=$(panel GET /api/status)
ID=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["id"])' "$STATUS")
CODE=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["code"])' "$STATUS")

# Two watches in one session: animated, then static (animator ended).
stdbuf -oL "$VIEWER" -relay "$RELAY_URL" -id "$ID" -code "$CODE" -timeout 30 \
  wait-admitted watch "$WATCH" watch $((STATIC + 3)) >"$WORK/viewer.out" 2>"$WORK/viewer.err" &
VPID=$!
PIDS+=($VPID)
wait_for_state pedido 15 || die "no access request"
panel POST /api/approve '{"allow":true}' >/dev/null || die "approval failed"
t0=$(now); c0=$(cpu_ticks "$AGENT_PID"); w0=$(ws_ticks)
wait_for_line "$WORK/viewer.out" '^watch frames' $((WATCH + 20)) || die "viewer: $(cat "$WORK/viewer.err")"
t1=$(now); c1=$(cpu_ticks "$AGENT_PID"); w1=$(ws_ticks)
kill "$ANIM_PID"; wait "$ANIM_PID" 2>/dev/null
sleep 1  # the last changed frames leave
t2=$(now); c2=$(cpu_ticks "$AGENT_PID"); w2=$(ws_ticks)
sleep $((STATIC - 1))
t3=$(now); c3=$(cpu_ticks "$AGENT_PID"); w3=$(ws_ticks)
wait "$VPID" || die "viewer failed: $(cat "$WORK/viewer.err")"
HWM_KB=$(awk '/^VmHWM:/ {print $2}' "/proc/$AGENT_PID/status")

read -r FRAMES _ FPS BPF < <(awk '/^watch frames/ {print $3, $5, $7, $9; exit}' "$WORK/viewer.out")
STATIC_FRAMES=$(awk '/^watch frames/ {n++; if (n == 2) print $3}' "$WORK/viewer.out")
((FRAMES > 0)) || die "no frames"
AGENT_CPF=$(calc "%.5f" "($c1 - $c0) / $HZ / $FRAMES")
echo "machine: nproc $(nproc)"
echo "viewer fps: $FPS ($FRAMES frames in ${WATCH}s, $BPF bytes/frame; target >= 14)"
echo "agent CPU per frame: $AGENT_CPF s ($(calc "%.2f" "($c1 - $c0) / $HZ") s CPU over $(calc "%.1f" "$t1 - $t0") s)"
[[ -n "$WS_PID" ]] && echo "wineserver CPU per frame: $(calc "%.5f" "($w1 - $w0) / $HZ / $FRAMES") s"

panel POST /api/end-session >/dev/null || true
exec 3>&-
agent_exits 15 >/dev/null 2>&1 || true

# The yardstick, on the same desktop, animated again.
"$ANIMATOR" 30 >"$WORK/animator.log" 2>&1 &
PIDS+=($!)
sleep 1
if [[ -n "$EXE_RUN" ]]; then
  # The exe's two costly steps alone, on these very frames.
  "$WINE" "$WINBENCH/win_stages.exe" 60 live >"$WORK/stages.out" 2>"$WORK/stages.err" || die "win_stages: $(tail -3 "$WORK/stages.err")"
  BLT_CPU=$(awk '/^capture: BitBlt into DIB section/ {print $(NF-1)}' "$WORK/stages.out")
  ENC_CPU=$(awk '/^encode \(JPEG/ {print $(NF-1)}' "$WORK/stages.out")
  "$WINE" "$WINBENCH/gdi_idle.exe" 6 >"$WORK/gdi.out" 2>&1 &
  GDI_PID=$!
  PIDS+=($GDI_PID)
  wait_for_line "$WORK/gdi.out" 'gdi_idle ready' 60 >/dev/null || die "gdi_idle did not start"
  sleep 2
  GDI_KB=$(awk '/^VmHWM:/ {print $2}' "/proc/$GDI_PID/status")
  wait "$GDI_PID"
fi
grab() { # grab Q FRAMES OUTPUT-ARGS...
  local q=$1 n=$2; shift 2
  ffmpeg -nostdin -hide_banner -loglevel error -f x11grab -framerate 15 -video_size 1920x1080 -i "$DISPLAY" \
    -c:v mjpeg -pix_fmt yuvj420p -threads 1 -fps_mode cfr -q:v "$q" -frames:v "$n" "$@"
}
# The q whose bytes per frame come closest to the agent's (they fall as q
# grows): a bisection over 2..31 on 30-frame samples.
lo=2 hi=31 BESTQ=2 BESTD=-1 BESTB=0
while ((lo <= hi)); do
  q=$(((lo + hi) / 2))
  grab "$q" 30 -f mjpeg -y "$WORK/q.mjpeg" || die "ffmpeg failed"
  b=$(( $(stat -c %s "$WORK/q.mjpeg") / 30 ))
  d=$(( b > BPF ? b - BPF : BPF - b ))
  if ((BESTD < 0 || d < BESTD)); then BESTQ=$q BESTD=$d BESTB=$b; fi
  if ((b > BPF)); then lo=$((q + 1)); else hi=$((q - 1)); fi
done
FF_FRAMES=150
TIMES=$( { /usr/bin/time -f '%U %S' ffmpeg -nostdin -hide_banner -loglevel error -f x11grab -framerate 15 \
  -video_size 1920x1080 -i "$DISPLAY" -c:v mjpeg -pix_fmt yuvj420p -threads 1 -fps_mode cfr -q:v "$BESTQ" \
  -frames:v "$FF_FRAMES" -f null - ; } 2>&1 | tail -1)
FF_CPF=$(awk -v t="$TIMES" -v n="$FF_FRAMES" 'BEGIN { split(t, a, " "); printf "%.5f", (a[1] + a[2]) / n }')
echo "ffmpeg q:v $BESTQ: $BESTB bytes/frame (agent $BPF)"
echo "ffmpeg CPU per frame: $FF_CPF s ($FF_FRAMES frames, user+sys $TIMES)"
echo "agent/ffmpeg CPU per frame: $(calc "%.2f" "$AGENT_CPF / $FF_CPF")x (target <= 0.45 for the Linux build)"
if [[ -n "$EXE_RUN" ]]; then
  echo "alone on these frames: BitBlt into DIB $BLT_CPU ms, JPEG encode $ENC_CPU ms CPU"
  echo "exe CPU per frame / (BitBlt + encode): $(calc "%.2f" "$AGENT_CPF * 1000 / ($BLT_CPU + $ENC_CPU)")x (target <= 1.15)"
fi
echo "agent CPU static screen: $(calc "%.2f" "100 * ($c3 - $c2) / $HZ / ($t3 - $t2)") % of one core over $(calc "%.1f" "$t3 - $t2") s, ${STATIC_FRAMES:-?} frames (target < 3)"
[[ -n "$WS_PID" ]] && echo "wineserver CPU static screen: $(calc "%.2f" "100 * ($w3 - $w2) / $HZ / ($t3 - $t2)") % of one core"
echo "agent peak RSS: $(calc "%.1f" "$HWM_KB / 1024") MB VmHWM (target < 60)"
if [[ -n "$EXE_RUN" ]]; then
  echo "gdi_idle peak RSS: $(calc "%.1f" "$GDI_KB / 1024") MB; the exe's own share: $(calc "%.1f" "($HWM_KB - $GDI_KB) / 1024") MB (target < 60)"
fi
