#!/usr/bin/env bash
# The installed service under Wine's service manager, in the installed-mode
# tests' own prefix: it starts a session helper that registers with the
# development relay under the installed identity; a killed helper is
# started again; a trusted viewer is let in at once when the unattended
# switch is on; a stop ends the helper and the service with exit code 0;
# a restart request ends it with the service-specific code 3. The exe is
# Lumesdale-servicetest.exe, whose default relay and access key name the
# relay started here (the service starts its helper with "--session"
# alone). Everything installed is removed again on the way out.
source "$(dirname "$0")/../integration/lib.sh"
source "$ROOT/tools/scripts/lib.sh"
STEXE="$WINBIN/Lumesdale-servicetest.exe"
CONTROL="$WINBIN/tests/service_control.exe"
[[ -f "$STEXE" && -f "$CONTROL" ]] || { echo "no service test build"; exit 1; }
# Built into Lumesdale-servicetest.exe (src/agent/CMakeLists.txt).
RELAY_PORT="$(sed -n 's/^LUMESDALE_SERVICETEST_PORT:STRING=//p' "$WINBIN/CMakeCache.txt")"
[[ -n "$RELAY_PORT" ]] || { echo "no service test relay port configured"; exit 1; }
ACCESS_KEY=5e41ce7e57000000000000000000000000000000000000000000000000000001
SERVICE=MorvathRemote

source "$(dirname "${BASH_SOURCE[0]}")/installed_lib.sh"

# The Unix PIDs of this prefix's processes running the installed exe with
# the option given (--service or --session).
ours() {
  local env pid
  for env in /proc/[0-9]*/environ; do
    pid=${env#/proc/}; pid=${pid%/environ}
    { tr '\0' '\n' <"/proc/$pid/cmdline"; } 2>/dev/null | head -1 | grep -qF 'Morvath Remote.exe' || continue
    { tr '\0' '\n' <"/proc/$pid/cmdline"; } 2>/dev/null | grep -qxF -- "$1" || continue
    { tr '\0' '\n' <"$env"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && echo "$pid"
  done
  return 0
}

uninstall() {
  [[ -f "$INSTALLED" ]] || "$WINE" sc query "$SERVICE" 2>/dev/null | grep -q STATE || return 0
  timeout 60 "$WINE" "$STEXE" --uninstall >"$WORK/uninstall.log" 2>&1
  local pid
  for pid in $(ours --session) $(ours --service); do kill "$pid" 2>/dev/null; done
  rm -rf "$DATA_DIR"
  return 0
}
# A server that stays: when the last ordinary program of a prefix ends
# (the killed helper, say), Wine shuts its services down a moment later,
# and the service would stop for a reason of Wine's rather than ours.
wineserver -p 2>/dev/null
trap 'uninstall; wineserver -k 2>/dev/null; cleanup' EXIT
uninstall  # what an earlier, broken run may have left

"$RELAY" -listen "127.0.0.1:$RELAY_PORT" -access-key "$ACCESS_KEY" -trusted >"$WORK/relay.log" 2>&1 &
PIDS+=($!)
check "the relay listens on the test build's port" wait_for_line "$WORK/relay.log" "escutando em ws://127\.0\.0\.1:$RELAY_PORT" 10

registrations() { grep -c "agente registrado: ${1:-}" "$WORK/relay.log"; }
# wait_until SECONDS COMMAND...: true once the command is.
wait_until() {
  local limit=$1 i; shift
  for ((i = 0; i < limit * 10; i++)); do "$@" && return 0; sleep 0.1; done
  "$@"
}
one_helper() { [[ $(ours --session | wc -l) == 1 ]]; }
no_helper() { [[ -z "$(ours --session)" ]]; }
registered_more_than() { (($(registrations "$ID") > $1)); }
new_helper() {
  local h
  h="$(ours --session)"
  [[ -n $h && $h != "$HELPER" && $(wc -w <<<"$h") == 1 ]]
}

check "the test build installs itself" timeout 60 "$WINE" "$STEXE" --install
check "the service starts a helper that registers" wait_for_line "$WORK/relay.log" 'agente registrado: [0-9]{12}' 30
ID="$(grep -oE 'agente registrado: [0-9]{12}' "$WORK/relay.log" | head -1 | grep -oE '[0-9]{12}')"
identity_file() { echo "$DATA_DIR/identity.json"; }
identity_id() { grep -oE '"id":"[0-9]{12}"' "$(identity_file)" | grep -oE '[0-9]{12}'; }
installed_identity() { [[ -n $ID && "$(identity_id)" == "$ID" ]]; }
check "under the installed identity ($ID)" installed_identity
check "as the installed exe with --session" wait_until 10 one_helper
HELPER="$(ours --session)"

kill -9 $HELPER 2>/dev/null
check "a killed helper is started again" wait_until 15 registered_more_than 1
check "as one new process" wait_until 10 new_helper

left=$(grep -c "agente saiu: $ID" "$WORK/relay.log")
left_more_than() { (($(grep -c "agente saiu: $ID" "$WORK/relay.log") > $1)); }
check "a stop request ends the service with exit code 0" bash -c "[[ \"\$('$WINE' '$CONTROL' $SERVICE 1 | tr -d '\r')\" == '0 0' ]]"
check "and its helper" wait_until 10 no_helper
check "which left the relay" wait_until 10 left_more_than "$left"

# Unattended: with the installed copy's switch on (set while the service
# is stopped), a viewer that the relay vouches for is admitted with no
# prompt and gets frames.
IDFILE="$(identity_file)"
CODE="$(grep -oE '"password":"[0-9]{8}"' "$IDFILE" | grep -oE '[0-9]{8}')"
sed -i 's/}$/,"unattended":true}/' "$IDFILE"
before=$(registrations "$ID")
"$WINE" sc start "$SERVICE" >/dev/null 2>&1
check "started again, the service brings a helper back" wait_until 30 registered_more_than "$before"
check "a trusted viewer is admitted with no prompt and sees a frame" \
  timeout 60 "$VIEWER" -relay "ws://127.0.0.1:$RELAY_PORT" -id "$ID" -code "$CODE" -timeout 30 screenshot "$WORK/frame.jpg"
check "the frame is a JPEG" bash -c "[[ \$(head -c 2 '$WORK/frame.jpg' | od -An -tx1 | tr -d ' ') == ffd8 ]]"

# The same through helpers killed one after the other, each about a second
# after it started: the one left standing reads the switch and lets the
# viewer in. A window of another program stays open on the desktop
# meanwhile. Without one, the killed helper is the desktop's last user,
# Wine closes the desktop a second later (explorer.exe /desktop ends and a
# new one starts), and a helper started in that moment gets no windows and
# no screen: every BitBlt fails for its whole life. Windows keeps a
# session's desktop for as long as the user is logged on.
"$WINE" notepad >/dev/null 2>&1 &
ANCHOR=$!
PIDS+=($ANCHOR)
sleep 2
for round in 1 2; do
  HELPER="$(ours --session)"
  kill -9 $HELPER 2>/dev/null
  wait_until 15 new_helper
done
before=$(registrations "$ID")
HELPER="$(ours --session)"
kill -9 $HELPER 2>/dev/null
check "a helper started after quick kills registers" wait_until 30 registered_more_than "$before"
check "and lets a trusted viewer in at once, with a frame" \
  timeout 60 "$VIEWER" -relay "ws://127.0.0.1:$RELAY_PORT" -id "$ID" -code "$CODE" -timeout 30 screenshot "$WORK/frame2.jpg"
kill "$ANCHOR" 2>/dev/null

check "a restart request ends it with the service-specific code 3" \
  bash -c "[[ \"\$('$WINE' '$CONTROL' $SERVICE 200 | tr -d '\r')\" == '1066 3' ]]"
check "and its helper" wait_until 10 no_helper
finish
