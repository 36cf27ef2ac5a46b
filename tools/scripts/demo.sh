#!/usr/bin/env bash
# The agent's main job, end to end on this machine: the development relay,
# the Linux agent sharing the desktop (an own Xvfb when there is no
# DISPLAY), a technician's viewer that proves the access code, the local
# approval through the panel API, then a few seconds of live frames.
#   LUMESDALE_DEMO_SECONDS=N   how long the viewer watches (default 10)
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bash "$ROOT/tools/scripts/setup.sh"
bash "$ROOT/tools/scripts/build.sh" linux

source "$ROOT/tests/integration/lib.sh"
if [[ -z "${DISPLAY:-}" ]]; then
  for n in $(seq 90 140); do
    [[ -e /tmp/.X11-unix/X$n ]] && continue
    Xvfb ":$n" -noreset -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    PIDS+=($!)
    export DISPLAY=":$n"
    for _ in $(seq 1 100); do [[ -e /tmp/.X11-unix/X$n ]] && break; sleep 0.05; done
    break
  done
  xsetroot -solid '#2f6fdd' || true
fi

start_relay
say "relay at $RELAY_URL"
export TELLVANE_IDENTITY_FILE="$WORK/identity.json"
start_embedded_agent demo "$AGENT" -embedded -relay "$RELAY_URL"
wait_for_state pronto 20
ID=$(panel GET /api/status | python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')
CODE=$(panel GET /api/status | python3 -c 'import json,sys; print(json.load(sys.stdin)["code"])')
say "agent registered as $ID; panel at http://$PANEL (access code in the panel)"

seconds="${LUMESDALE_DEMO_SECONDS:-10}"
"$VIEWER" -relay "$RELAY_URL" -id "$ID" -code "$CODE" -timeout 30 \
  screenshot "$ROOT/build/demo-frame.jpg" watch "$seconds" &
vpid=$!
wait_for_state pedido 15
say "a technician asks for access; approving through the panel"
panel POST /api/approve '{"allow":true}'
# A changing desktop, so the viewer sees a live stream.
(for _ in $(seq 1 $((seconds * 5 + 25))); do
   for c in '#2f6fdd' '#2fa86f' '#dd6f2f'; do xsetroot -solid "$c" 2>/dev/null; sleep 0.066; done
 done) &
PIDS+=($!)
wait "$vpid"
say "first frame saved as build/demo-frame.jpg"
panel POST /api/end-session >/dev/null || true
exec 3>&-
agent_exits 15 && say "agent ended cleanly"
