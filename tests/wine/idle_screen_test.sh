#!/usr/bin/env bash
# The exe under Wine with its tray icon up, idle, no viewer: the desktop
# does not change (a viewer would be sent no frames). With no tray host,
# Wine draws the icon in a small window at the top left of the screen,
# and every change that carries the icon's image repaints it.
source "$(dirname "$0")/../integration/lib.sh"
[[ -f "$EXE" ]] || { echo "no exe built"; exit 1; }
[[ -n "${DISPLAY:-}" ]] || { echo "no X display"; exit 1; }
command -v import >/dev/null && command -v compare >/dev/null || { echo "imagemagick missing"; exit 1; }

export TELLVANE_IDENTITY_FILE="$(winpath "$WORK/identity.json")"

AGENT_LOG="$WORK/agent.log"
"$WINE" "$EXE" -no-browser -listen 127.0.0.1:0 >"$WORK/agent.out" 2>"$AGENT_LOG" &
AGENT_PID=$!
PIDS+=($AGENT_PID)
check "the exe serves its panel" wait_for_line "$AGENT_LOG" 'Tellvane agente em http://127\.0\.0\.1:[0-9]+' 30

# The desktop is one colour until the tray's window is drawn.
tray_drawn() {
  local i
  for ((i = 0; i < 60; i++)); do
    import -window root "$WORK/screen.png" &&
      (( $(identify -format %k "$WORK/screen.png") > 1 )) && return 0
    sleep 0.5
  done
  echo "the desktop stayed empty" >&2
  return 1
}
identical() {
  local n
  n=$(compare -metric AE "$1" "$2" null: 2>&1)
  [[ $n == 0 ]] || { echo "$n pixels differ" >&2; return 1; }
}
check "the tray shows on the desktop" tray_drawn
# Past the first tooltip refresh, 2 s after the tray is ready.
sleep 3
import -window root "$WORK/first.png"
sleep 3
import -window root "$WORK/second.png"
check "two screenshots 3 s apart are identical" identical "$WORK/first.png" "$WORK/second.png"
check "the tray reports no error" bash -c "! grep 'bandeja:' '$AGENT_LOG'"
check "the exe still runs" kill -0 "$AGENT_PID"
finish
