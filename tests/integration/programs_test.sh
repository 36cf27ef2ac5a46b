#!/usr/bin/env bash
# The binaries start, print their usage and keep their exit codes; the exe
# carries its manifest, icon group and version strings.
source "$(dirname "$0")/lib.sh"

exit_code() { local want=$1; shift; "$@" >"$WORK/out" 2>&1; local rc=$?; [[ $rc == "$want" ]] || { echo "exit $rc, want $want"; cat "$WORK/out"; return 1; }; }
usage_lists() { grep -q -- '-relay' "$WORK/out" && grep -q -- '-no-browser' "$WORK/out"; }

check "linux: -h prints the usage, status 0" bash -c "$(declare -f exit_code usage_lists); WORK=$WORK; exit_code 0 '$AGENT' -h && usage_lists"
check "linux: -help also prints the usage" bash -c "$(declare -f exit_code usage_lists); WORK=$WORK; exit_code 0 '$AGENT' -help && usage_lists"
check "linux: an unknown option gives status 2" bash -c "$(declare -f exit_code); WORK=$WORK; exit_code 2 '$AGENT' -nope"
check "linux: a missing value gives status 2" bash -c "$(declare -f exit_code); WORK=$WORK; exit_code 2 '$AGENT' -relay"
check "linux: Windows-only modes say so, status 1" bash -c "$(declare -f exit_code); WORK=$WORK; exit_code 1 '$AGENT' -install && grep -q 'não disponível nesta plataforma' $WORK/out"
check "linux: a ws:// relay off loopback is refused" bash -c "$(declare -f exit_code); WORK=$WORK; TELLVANE_IDENTITY_FILE=$WORK/id.json exit_code 1 '$AGENT' -relay ws://example.net:80 -no-browser && grep -q 'use wss:// para conexão pela internet' $WORK/out"

# Relay addresses that a text test of their beginning let through (user
# information in front of another host, capitals in the scheme): the start
# ends on the fatal line, with status 1, instead of retrying for ever.
REFUSED_RELAYS=("ws://localhost:1@127.0.0.2:9/remote" "ws://127.0.0.1:80@127.0.0.3:9/remote"
  "wss://user@relay.example/x" "WS://127.0.0.1:9/x")
ends_refused() {  # identity-file agent-command...
  local id=$1; shift
  # Bounded: an agent that took the address would go on retrying.
  TELLVANE_IDENTITY_FILE=$id timeout 30 "$@" >/dev/null 2>"$WORK/err" </dev/null
  local rc=$?
  [[ $rc == 1 ]] || { echo "exit $rc, want 1"; cat "$WORK/err"; return 1; }
  tail -n 1 "$WORK/err" | tr -d '\r' |
    grep -qE '^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} use wss:// para conexão pela internet$' ||
    { echo "last line is not the fatal one:"; cat "$WORK/err"; return 1; }
}
for relay in "${REFUSED_RELAYS[@]}"; do
  check "linux: -relay $relay ends on the fatal line, status 1" ends_refused "$WORK/id.json" "$AGENT" -relay "$relay" -no-browser
done

if [[ -f "$EXE" ]]; then
  check "windows: -h prints the usage, status 0" bash -c "$(declare -f exit_code usage_lists); WORK=$WORK; exit_code 0 '$WINE' '$EXE' -h && usage_lists"
  check "windows: an unknown option gives status 2" bash -c "$(declare -f exit_code); WORK=$WORK; exit_code 2 '$WINE' '$EXE' --nope"
  for relay in "${REFUSED_RELAYS[@]}"; do
    check "windows: -relay $relay ends on the fatal line, status 1" ends_refused "Z:${WORK//\//\\}\\id.json" "$WINE" "$EXE" -relay "$relay" -no-browser
  done
  check "windows: the exe carries manifest, icon group and version" bash -c "
    wrestool -l '$EXE' | grep -q 'type=group_icon' &&
    [[ \$(wrestool -l '$EXE' | grep -c 'type=icon') == 7 ]] &&
    wrestool -x --raw --type=24 --name=1 '$EXE' | grep -q 'PerMonitorV2' &&
    wrestool -x --raw --type=24 --name=1 '$EXE' | grep -q 'asInvoker' &&
    wrestool -x --raw --type=16 --name=1 '$EXE' | iconv -f UTF-16LE -t UTF-8 2>/dev/null | tr -d '\0' | grep -q 'MorvathRemote'"
fi
if [[ -x "$RELAY" ]]; then
  check "relay: -h exits 0" "$RELAY" -h
fi
if [[ -x "$VIEWER" ]]; then
  check "viewer: -h exits 0" "$VIEWER" -h
fi
finish
