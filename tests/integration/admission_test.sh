#!/usr/bin/env bash
# A viewer proves the code, the local user answers through the panel API,
# and the admitted viewer receives the screen. Runs the Linux binary and,
# when built, the exe under Wine, each in embedded mode on the test's Xvfb.
source "$(dirname "$0")/lib.sh"

start_relay || { echo "not ok relay starts"; exit 1; }
# A known colour on the display, to find again in the frames.
xsetroot -solid '#3366cc'

# near_colour FILE X Y R G B: the JPEG's pixel is within 12 of the colour.
near_colour() {
  local got
  got=$(convert "$1" -format "%[fx:int(255*p{$2,$3}.r+.5)] %[fx:int(255*p{$2,$3}.g+.5)] %[fx:int(255*p{$2,$3}.b+.5)]" info:) || return 1
  set -- $got "$4" "$5" "$6"
  local d
  for d in $(( $1 - $4 )) $(( $2 - $5 )) $(( $3 - $6 )); do (( d < 12 && d > -12 )) || { echo "pixel $got"; return 1; }; done
}

run_suite() {  # label agent-command...
  local label=$1; shift
  export TELLVANE_IDENTITY_FILE="$WORK/$label-identity.json"
  # Wine maps the Unix path through its Z: drive.
  [[ $label == windows ]] && export TELLVANE_IDENTITY_FILE="Z:${WORK//\//\\}\\$label-identity.json"
  if ! start_embedded_agent "$label" "$@" -embedded -relay "$RELAY_URL"; then
    echo "not ok $label: the agent starts in embedded mode"; FAILS=$((FAILS + 1)); return
  fi
  check "$label: the agent registers" wait_for_state pronto 20
  local id code
  id=$(panel GET /api/status | python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')
  code=$(panel GET /api/status | python3 -c 'import json,sys; print(json.load(sys.stdin)["code"])')

  local wrong; wrong=$(printf '%08d' $(( (10#$code + 1) % 100000000 )))
  check "$label: a viewer with the wrong code gets senha incorreta" bash -c "
    ! '$VIEWER' -relay '$RELAY_URL' -id '$id' -code '$wrong' -timeout 10 wait-admitted 2>'$WORK/v.err' &&
    grep -q 'senha incorreta' '$WORK/v.err'"

  "$VIEWER" -relay "$RELAY_URL" -id "$id" -code "$code" -timeout 20 expect-denied >"$WORK/deny.out" 2>&1 &
  local vpid=$!
  check "$label: a proven viewer waits for approval" wait_for_state pedido 15
  check "$label: the panel refuses it" panel POST /api/approve '{"allow":false}'
  wait "$vpid"; local rc=$?
  check "$label: the viewer hears the refusal text" bash -c "[[ $rc == 0 ]] && grep -q 'O acesso foi recusado no computador remoto.' '$WORK/deny.out'"
  check "$label: the agent is ready again" wait_for_state pronto 10
  check "$label: answering with no request pending gives 409" bash -c "
    [[ \$(curl -s -o '$WORK/409' -w '%{http_code}' -X POST -H 'X-Tellvane-Token: $TOKEN' --data '{\"allow\":true}' http://$PANEL/api/approve) == 409 ]] &&
    grep -q 'não há pedido de acesso' '$WORK/409'"

  "$VIEWER" -relay "$RELAY_URL" -id "$id" -code "$code" -timeout 20 screenshot "$WORK/$label.jpg" >"$WORK/admit.out" 2>&1 &
  vpid=$!
  check "$label: a second viewer waits for approval" wait_for_state pedido 15
  check "$label: the panel admits it" panel POST /api/approve '{"allow":true}'
  wait "$vpid"; rc=$?
  check "$label: the admitted viewer gets the screen message and a JPEG frame" bash -c "
    [[ $rc == 0 ]] && grep -q '^screen 1920x1080' '$WORK/admit.out' && [[ \$(head -c 2 '$WORK/$label.jpg' | od -An -tx1 | tr -d ' ') == ffd8 ]]"

  # Five wrong answers in a row lock the next join out.
  local n
  # (each attempt waits until the relay has seen the viewer go, so the next
  # one is not turned away as a second technician)
  for n in 1 2 3 4 5; do
    local left; left=$(grep -c 'técnico saiu' "$RELAY_LOG")
    "$VIEWER" -relay "$RELAY_URL" -id "$id" -code "$wrong" -timeout 10 wait-admitted >/dev/null 2>&1
    for _ in $(seq 1 100); do (( $(grep -c 'técnico saiu' "$RELAY_LOG") > left )) && break; sleep 0.05; done
  done
  check "$label: after five wrong codes the next viewer is locked out" bash -c "
    '$VIEWER' -relay '$RELAY_URL' -id '$id' -code '$code' -timeout 10 expect-denied >'$WORK/lock.out' 2>&1 &&
    grep -q 'Muitas tentativas com senha errada. Aguarde alguns minutos.' '$WORK/lock.out' || { cat '$WORK/lock.out'; exit 1; }"
  check "$label: and the relay was asked to end it" wait_for_line "$RELAY_LOG" 'kick: técnico' 5

  check "$label: the frame shows the display's colour" near_colour "$WORK/$label.jpg" 100 100 51 102 204

  exec 3>&-
  check "$label: closing standard input ends the agent with status 0" agent_exits 15
}

[[ -z "${ONLY_WINDOWS:-}" ]] && run_suite linux "$AGENT"
if [[ -f "$EXE" ]]; then
  run_suite windows "$WINE" "$EXE"
fi
finish
