#!/usr/bin/env bash
# The exe's native approval prompt under Wine: its caption follows the UI
# language, a panel answer closes it, and a prompt left alone denies the
# viewer after 30 seconds and goes away.
source "$(dirname "$0")/../integration/lib.sh"
[[ -f "$EXE" ]] || { echo "no exe built"; exit 1; }

start_relay || { echo "not ok relay starts"; exit 1; }

# box_count CAPTION: how many top-level windows carry exactly that title.
box_count() { xdotool search --name "^$1\$" 2>/dev/null | wc -l; }
box_appears() {
  local i
  for i in $(seq 1 300); do (( $(box_count "$1") > 0 )) && return 0; sleep 0.05; done
  echo "no window titled '$1'" >&2; return 1
}
box_gone() {
  local i
  for i in $(seq 1 ${2:-100}); do (( $(box_count "$1") == 0 )) && return 0; sleep 0.05; done
  echo "a window titled '$1' is still open" >&2; return 1
}

run_lang() {  # label LANG caption
  local label=$1 lang=$2 caption=$3
  export TELLVANE_IDENTITY_FILE="Z:${WORK//\//\\}\\$label-identity.json"
  if ! LANG=$lang LC_ALL=$lang start_embedded_agent "$label" "$WINE" "$EXE" -embedded -relay "$RELAY_URL"; then
    echo "not ok $label: the exe starts in embedded mode"; FAILS=$((FAILS + 1)); return 1
  fi
  check "$label: the exe registers" wait_for_state pronto 20
  ID=$(panel GET /api/status | python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')
  CODE=$(panel GET /api/status | python3 -c 'import json,sys; print(json.load(sys.stdin)["code"])')

  "$VIEWER" -relay "$RELAY_URL" -id "$ID" -code "$CODE" -timeout 20 expect-denied >"$WORK/$label-deny.out" 2>&1 &
  local vpid=$!
  check "$label: the prompt opens with the caption \"$caption\"" box_appears "$caption"
  check "$label: a panel answer closes the prompt" bash -c "$(declare -f panel box_count box_gone); TOKEN=$TOKEN PANEL=$PANEL;
    panel POST /api/approve '{\"allow\":false}' && box_gone '$caption'"
  wait "$vpid"
  check "$label: the viewer is refused" grep -q 'O acesso foi recusado no computador remoto.' "$WORK/$label-deny.out"
}

if run_lang english en_US.UTF-8 "Lumesdale: access request"; then
  exec 3>&-
  check "english: closing standard input ends the exe" agent_exits 15
fi

if run_lang portuguese pt_BR.UTF-8 "Lumesdale: pedido de acesso"; then
  check "portuguese: the exe is ready again" wait_for_state pronto 10
  started=$(date +%s)
  "$VIEWER" -relay "$RELAY_URL" -id "$ID" -code "$CODE" -timeout 45 expect-denied >"$WORK/alone.out" 2>&1 &
  vpid=$!
  check "portuguese: a second request opens the prompt again" box_appears "Lumesdale: pedido de acesso"
  wait "$vpid"
  took=$(( $(date +%s) - started ))
  check "an unanswered prompt denies the viewer after 30 s" bash -c "grep -q 'O acesso foi recusado no computador remoto.' '$WORK/alone.out' && (( $took >= 29 && $took <= 40 ))"
  check "and the prompt is gone" box_gone "Lumesdale: pedido de acesso" 100
  exec 3>&-
  check "portuguese: closing standard input ends the exe" agent_exits 15
fi
finish
