#!/usr/bin/env bash
# Embedded mode as a controlling application sees it: the token's length
# rule, the one line on standard output, the token kept from the agent's
# children, and the end of standard input ending the agent.
source "$(dirname "$0")/lib.sh"

start_relay || { echo "not ok relay starts"; exit 1; }

# A zenity that records the environment it was started with, then waits to
# be closed like a real question box (bounded, in case nobody closes it).
mkdir -p "$WORK/bin"
cat >"$WORK/bin/zenity" <<EOF
#!/bin/sh
env >"$WORK/zenity.env"
exec sleep 30
EOF
chmod +x "$WORK/bin/zenity"

run_suite() {  # label agent-command...
  local label=$1; shift
  export TELLVANE_IDENTITY_FILE="$WORK/$label-identity.json"
  [[ $label == windows ]] && export TELLVANE_IDENTITY_FILE="Z:${WORK//\//\\}\\$label-identity.json"

  check "$label: a 31-character token is refused with status 1" bash -c "
    TELLVANE_CONTROL_TOKEN=$(printf 'k%.0s' $(seq 31)) $(printf '%q ' "$@") -embedded </dev/null >'$WORK/short.out' 2>'$WORK/short.err'
    rc=\$?; [[ \$rc == 1 ]] && grep -q 'TELLVANE_CONTROL_TOKEN ausente ou curto' '$WORK/short.err' && [[ ! -s '$WORK/short.out' ]]"

  if ! EMBED_TOKEN=$(printf 'k%.0s' $(seq 32)) PATH="$WORK/bin:$PATH" start_embedded_agent "$label" "$@" -embedded -relay "$RELAY_URL"; then
    echo "not ok $label: a 32-character token starts the agent"; FAILS=$((FAILS + 1)); return
  fi
  echo "ok $label: a 32-character token starts the agent"
  check "$label: standard output holds exactly the listen line" bash -c "
    [[ \$(wc -l <'$WORK/$label.out') == 1 ]] && grep -qE '^TELLVANE_LISTEN 127\.0\.0\.1:[0-9]+\$' '$WORK/$label.out'"
  check "$label: the panel answers with the handed token" wait_for_state pronto 20

  if [[ $label == linux ]]; then
    local id code
    id=$(panel GET /api/status | python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')
    code=$(panel GET /api/status | python3 -c 'import json,sys; print(json.load(sys.stdin)["code"])')
    "$VIEWER" -relay "$RELAY_URL" -id "$id" -code "$code" -timeout 20 expect-denied >/dev/null 2>&1 &
    local vpid=$!
    check "$label: a proven viewer brings up the question box" wait_for_line "$WORK/zenity.env" '^PATH=' 15
    check "$label: the box's environment has no control token" bash -c "! grep -q TELLVANE_CONTROL_TOKEN '$WORK/zenity.env'"
    panel POST /api/approve '{"allow":false}' >/dev/null
    wait "$vpid"
  fi

  local started; started=$(date +%s%N)
  exec 3>&-
  check "$label: the end of standard input ends the agent with status 0" agent_exits 15
  local ms=$(( ($(date +%s%N) - started) / 1000000 ))
  check "$label: within 4 seconds (took $ms ms)" test "$ms" -lt 4000
}

[[ -z "${ONLY_WINDOWS:-}" ]] && run_suite linux "$AGENT"
if [[ -f "$EXE" ]]; then
  run_suite windows "$WINE" "$EXE"
fi
finish
