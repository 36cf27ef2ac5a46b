#!/usr/bin/env bash
# The agent's main job on this machine: the development relay on loopback
# and the Linux agent registered with it, sharing the desktop (an own Xvfb
# when there is no DISPLAY). Prints the machine ID, the access code, the
# panel address and the viewer command line that connects to it.
#
# A scripted technician then proves the code, is approved through the panel
# API, saves its first frame as build/demo-frame.jpg and watches the stream
# for LUMESDALE_DEMO_SECONDS (default 10). From a terminal the agent then
# keeps sharing for your own viewer until Ctrl-C, which ends everything
# this script started; without a terminal the demo ends there.
set -euo pipefail
source "$(dirname "$0")/lib.sh"
bash "$ROOT/tools/scripts/setup.sh"
bash "$ROOT/tools/scripts/build.sh" linux

source "$ROOT/tests/integration/lib.sh"
# lib.sh's exit trap ends every process in PIDS; an interrupt goes through it.
trap 'echo; say "stopping"; exit 130' INT TERM

if [[ -z "${DISPLAY:-}" ]]; then
  start_xvfb || die "could not start Xvfb"
  xsetroot -solid '#2f6fdd' || true
fi

start_relay
export TELLVANE_IDENTITY_FILE="$WORK/identity.json"
start_embedded_agent demo "$AGENT" -embedded -relay "$RELAY_URL"
wait_for_state pronto 20
status="$(panel GET /api/status)"
ID=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["id"])' "$status")
CODE=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["code"])' "$status")
viewer_line="$VIEWER -relay $RELAY_URL -id $ID -code $CODE wait-admitted watch 60"

cat <<EOF

  Lumesdale is sharing display $DISPLAY through the relay at $RELAY_URL

  Machine ID   $ID
  Access code  $CODE
  Panel        http://$PANEL/#k=$TOKEN
  Viewer       $viewer_line

  Approve a request in the panel, or with:
    curl -X POST -H 'X-Tellvane-Token: $TOKEN' --data '{"allow":true}' http://$PANEL/api/approve

EOF

seconds="${LUMESDALE_DEMO_SECONDS:-10}"
say "a scripted technician connects"
"$VIEWER" -relay "$RELAY_URL" -id "$ID" -code "$CODE" -timeout 30 \
  screenshot "$ROOT/build/demo-frame.jpg" watch "$seconds" &
vpid=$!
PIDS+=($vpid)
wait_for_state pedido 15
say "it asks for access; approving through the panel"
panel POST /api/approve '{"allow":true}'
# A changing desktop, so the viewer sees a live stream.
(for _ in $(seq 1 $((seconds * 5 + 25))); do
   for c in '#2f6fdd' '#2fa86f' '#dd6f2f'; do xsetroot -solid "$c" 2>/dev/null; sleep 0.066; done
 done) &
PIDS+=($!)
wait "$vpid"
say "first frame saved as build/demo-frame.jpg"
panel POST /api/end-session >/dev/null || true

if [[ -t 0 ]]; then
  wait_for_state pronto 15 || true
  say "still sharing: connect with the viewer line above; Ctrl-C ends everything"
  while kill -0 "$AGENT_PID" 2>/dev/null; do sleep 1; done
  say "the agent has ended"
  exit 1
fi
exec 3>&-
agent_exits 15 && say "agent ended cleanly"
