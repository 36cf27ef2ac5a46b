#!/usr/bin/env bash
# The Linux agent in embedded mode against the development relay's test
# switches: frames duplicated, reordered or bent either way end the viewer
# and leave the agent "pronto"; a stall either way is ridden out by the
# session; a cut connection is dialled again; a registration the relay
# never answers is tried again after the agent's own wait (a second agent
# on a second relay, alongside the rest, since that wait is 15 seconds).
source "$(dirname "$0")/lib.sh"

start_relay -faults || { echo "not ok relay starts"; exit 1; }
MUTE_RELAY="$RELAY_URL"
MUTE_LOG="$WORK/relay-muted.log"
mv "$RELAY_LOG" "$MUTE_LOG"
curl -sS -f "${MUTE_RELAY/ws:/http:}/fault/mute" >/dev/null || { echo "not ok the relay takes a mute"; exit 1; }

# The muted agent: its own standard input on fd 4 (fd 3 is the other one's).
mkdir -p "$WORK/muted-home"
mkfifo "$WORK/muted.in"
MUTED_TOKEN="$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')"
TELLVANE_CONTROL_TOKEN="$MUTED_TOKEN" HOME="$WORK/muted-home" TELLVANE_IDENTITY_FILE="$WORK/muted-identity.json" \
  "$AGENT" -embedded -relay "$MUTE_RELAY" <"$WORK/muted.in" >"$WORK/muted.out" 2>"$WORK/muted.log" &
MUTED_PID=$!
PIDS+=($MUTED_PID)
exec 4>"$WORK/muted.in"

start_relay -faults || { echo "not ok relay starts"; exit 1; }
FAULT_URL="${RELAY_URL/ws:/http:}/fault"
export TELLVANE_IDENTITY_FILE="$WORK/identity.json"
mkdir -p "$WORK/home"
if ! HOME="$WORK/home" start_embedded_agent linux "$AGENT" -embedded -relay "$RELAY_URL"; then
  echo "not ok the agent starts in embedded mode"
  exit 1
fi
check "the agent registers" wait_for_state pronto 20
ID=$(panel GET /api/status | python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')
CODE=$(panel GET /api/status | python3 -c 'import json,sys; print(json.load(sys.stdin)["code"])')

# admitted_viewer OUT COMMANDS...: a viewer admitted through the panel,
# left running as VPID.
admitted_viewer() {
  local out=$1
  shift
  "$VIEWER" -relay "$RELAY_URL" -id "$ID" -code "$CODE" -timeout 20 wait-admitted "$@" >"$out" 2>&1 &
  VPID=$!
  wait_for_state pedido 15 && panel POST /api/approve '{"allow":true}' >/dev/null &&
    wait_for_line "$out" '^screen ' 15
}

# viewer_ends SECONDS: the viewer process has ended; its status in VRC.
viewer_ends() {
  local i
  for ((i = 0; i < $1 * 20; i++)); do
    kill -0 "$VPID" 2>/dev/null || { wait "$VPID"; VRC=$?; return 0; }
    sleep 0.05
  done
  echo "the viewer still runs after $1 s" >&2
  return 1
}

agent_alive() { kill -0 "$AGENT_PID"; }

# A sealed frame that is duplicated, reordered or bent breaks the strict
# counters of the channel on the side that receives it: the viewer ends,
# the agent stays registered. The screen is still, so the viewer makes the
# frames itself once the fault is set: its pointer moves go to the agent,
# and each monitor choice, a frame tick apart, brings a whole picture.
TRAFFIC=(sleep 1000 monitor 0 move 1 1 sleep 300 monitor 0 move 2 2 sleep 300 monitor 0 move 3 3 watch 6)
for fault in duplicate reorder flip; do
  for dir in to-viewer to-agent; do
    out="$WORK/$fault-$dir.out"
    if ! admitted_viewer "$out" "${TRAFFIC[@]}"; then
      echo "not ok $fault $dir: a viewer is admitted"
      FAILS=$((FAILS + 1))
      kill "$VPID" 2>/dev/null
      continue
    fi
    check "$fault $dir: the relay takes the fault" curl -sS -f "$FAULT_URL/$fault?dir=$dir"
    check "$fault $dir: the viewer's session ends" viewer_ends 10
    check "$fault $dir: the viewer saw the channel break or the agent end it" \
      bash -c "grep -qE 'fora de ordem ou adulterada|conexão encerrada|conexão fechada' '$out' || { cat '$out'; exit 1; }"
    check "$fault $dir: the agent is pronto again" wait_for_state pronto 10
    check "$fault $dir: the agent still runs" agent_alive
    curl -sS -f "$FAULT_URL/clear" >/dev/null
  done
done

# A stall of a second either way: the session goes on afterwards.
for dir in to-viewer to-agent; do
  out="$WORK/stall-$dir.out"
  if ! admitted_viewer "$out" watch 3; then
    echo "not ok stall $dir: a viewer is admitted"
    FAILS=$((FAILS + 1))
    kill "$VPID" 2>/dev/null
    continue
  fi
  check "stall $dir: the relay takes the fault" curl -sS -f "$FAULT_URL/stall?dir=$dir&seconds=1"
  VRC=1
  check "stall $dir: the viewer watches to the end" viewer_ends 15
  check "stall $dir: the viewer finished without error" bash -c "[[ $VRC == 0 ]] || { cat '$out'; exit 1; }"
  check "stall $dir: the agent is pronto after the viewer left" wait_for_state pronto 10
done

# A cut connection: the agent dials again after its back-off.
before=$(grep -c 'agente registrado' "$RELAY_LOG")
check "drop: the relay cuts the agent" curl -sS -f "$FAULT_URL/drop"
check "drop: the agent registers again" bash -c "
  for i in \$(seq 200); do (( \$(grep -c 'agente registrado' '$RELAY_LOG') > $before )) && exit 0; sleep 0.05; done; exit 1"
check "drop: the agent is pronto again" wait_for_state pronto 10
check "drop: the agent still runs" agent_alive

# The muted relay took the first registration and never answered it.
MUTED_PANEL=""
for ((i = 0; i < 200; i++)); do
  MUTED_PANEL="$(sed -n 's/^TELLVANE_LISTEN //p' "$WORK/muted.out" | head -1 | tr -d '\r')"
  [[ -n "$MUTED_PANEL" ]] && break
  sleep 0.05
done
muted_pronto() {
  local i
  for ((i = 0; i < 400; i++)); do
    curl -s -H "X-Tellvane-Token: $MUTED_TOKEN" "http://$MUTED_PANEL/api/status" | grep -q '"action":"pronto"' &&
      return 0
    sleep 0.1
  done
  echo "last status: $(curl -s -H "X-Tellvane-Token: $MUTED_TOKEN" "http://$MUTED_PANEL/api/status")" >&2
  return 1
}
check "mute: the relay left a registration unanswered" grep -q 'registro aceito e nunca respondido' "$MUTE_LOG"
check "mute: the agent registers on its next attempt and is pronto" muted_pronto
check "mute: the agent still runs" kill -0 "$MUTED_PID"

exec 4>&-
exec 3>&-
check "closing standard input ends the agent with status 0" agent_exits 15
finish
