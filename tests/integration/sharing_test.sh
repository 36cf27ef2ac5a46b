#!/usr/bin/env bash
# The Linux agent registers with the development relay, proves nothing to a
# viewer with the wrong code, and registers again after the relay returns.
source "$(dirname "$0")/lib.sh"

start_relay || { echo "not ok relay starts"; exit 1; }
export TELLVANE_IDENTITY_FILE="$WORK/identity.json"

AGENT_LOG="$WORK/agent.log"
start_agent() {
  "$AGENT" -relay "$RELAY_URL" -no-browser -listen 127.0.0.1:0 >>"$AGENT_LOG" 2>&1 &
  AGENT_PID=$!
  PIDS+=($AGENT_PID)
}
start_agent
check "the agent registers with the relay" wait_for_line "$RELAY_LOG" 'agente registrado: [0-9]{12}' 15
ID=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["id"])' "$TELLVANE_IDENTITY_FILE")
CODE=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["password"])' "$TELLVANE_IDENTITY_FILE")

check "the identity file is private to the user" bash -c "[[ \$(stat -c %a '$TELLVANE_IDENTITY_FILE') == 600 ]]"
check "the log never shows the access code" bash -c "! grep -q '$CODE' '$AGENT_LOG'"

wrong=$(printf '%08d' $(( (10#$CODE + 1) % 100000000 )))
check "a viewer with the wrong code is refused" bash -c "
  ! '$VIEWER' -relay '$RELAY_URL' -id '$ID' -code '$wrong' -timeout 10 wait-admitted 2>'$WORK/v.err' &&
  grep -q 'senha incorreta' '$WORK/v.err'"

check "a second start with the same identity ends at once with status 0" bash -c "
  timeout 10 '$AGENT' -relay '$RELAY_URL' -no-browser -listen 127.0.0.1:0 >'$WORK/second.log' 2>&1"
check "and only the first one stays registered" bash -c "kill -0 $AGENT_PID && [[ \$(grep -c 'agente registrado' '$RELAY_LOG') == 1 ]]"

# The relay goes away and comes back on the same port: the agent's back-off
# brings it back within a few seconds.
port=${RELAY_URL##*:}
kill "${PIDS[0]}"; wait "${PIDS[0]}" 2>/dev/null
"$RELAY" -listen "127.0.0.1:$port" >"$WORK/relay2.log" 2>&1 &
PIDS+=($!)
check "the agent registers again after the relay returns" wait_for_line "$WORK/relay2.log" "agente registrado: $ID" 20

kill -TERM "$AGENT_PID"
check "the agent ends on SIGTERM with status 0" bash -c "for i in \$(seq 100); do kill -0 $AGENT_PID 2>/dev/null || exit 0; sleep 0.05; done; exit 1"
wait "$AGENT_PID"; rc=$?
check "its exit status is 0" test "$rc" = 0
finish
