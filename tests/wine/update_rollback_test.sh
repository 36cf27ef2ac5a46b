#!/usr/bin/env bash
# A new version that never comes up, under Wine: 1.0.0 swaps in a 1.1.0
# that is no service at all (it ends at once); the watchdog puts 1.0.0 back
# at its first poll more than 240 s after the swap, refuses 1.1.0 and
# starts the service again. 1.0.0 then looks
# again and leaves 1.1.0 alone, and installs 1.2.0 once that is published.
# Slow by nature: the watchdog's deadline is the product's own.
source "$(dirname "$0")/../integration/lib.sh"
source "$ROOT/tools/scripts/lib.sh"
source "$(dirname "$0")/update_lib.sh"
FAKE_EDGE="$WINBIN/tests/fake_edge.exe"
[[ -f "$FAKE_EDGE" ]] || { echo "no Wine test helpers built"; exit 1; }

BROKEN="$WORK/broken.exe"
cp "$FAKE_EDGE" "$BROKEN"
manifest_gets() { grep -c '^GET /remote/update/windows.json ' "$WORK/server.log"; }

wait_restored() {  # SECONDS
  local i
  for ((i = 0; i < $1 * 2; i++)); do cmp -s "$OLD_EXE" "$INSTALLED" && return 0; sleep 0.5; done
  echo "1.0.0 is not back after $1 s" >&2
  return 1
}
wait_manifest_gets() {  # COUNT SECONDS
  local i
  for ((i = 0; i < $2 * 2; i++)); do (( $(manifest_gets) >= $1 )) && return 0; sleep 0.5; done
  echo "the manifest was asked for $(manifest_gets) times, not $1" >&2
  return 1
}

publish 1.1.0 "$BROKEN"
check "version 1.0.0 is installed as the service" install_old
check "the service starts" timeout 20 "$WINE" sc start MorvathRemote
check "after the swap the service ends by itself" wait_stopped 90
check "the broken version is in place" cmp "$BROKEN" "$INSTALLED"
check "the watchdog runs" watchdog_runs
at="$(sed -n 's/.*"at":"\([^"]*\)".*/\1/p' "$UPDATE_DIR/pendente.json" 2>/dev/null)"
swapped=$(date -d "$at" +%s 2>/dev/null || date +%s)

# The service manager's recovery action: the broken version never runs.
timeout 20 "$WINE" sc start MorvathRemote >/dev/null 2>&1
check "the watchdog puts 1.0.0 back" wait_restored 300
restored=$(date +%s)
check "no earlier than 240 s after the swap" test $((restored - swapped)) -ge 240
# The rollback keeps it as ".falhou" (update_watchdog_test.sh looks at
# that); the service it starts clears it away as its update cycle begins,
# a moment after the rollback has put 1.0.0 back.
failed_gone() {  # SECONDS
  local i
  for ((i = 0; i < $1 * 2; i++)); do
    ! cmp -s "$BROKEN" "$INSTALLED" && [[ ! -e "$INSTALLED.falhou" ]] && return 0
    sleep 0.5
  done
  echo "$(ls "$INSTALL_DIR")" >&2
  return 1
}
check "the failed version is gone from the install folder" failed_gone 30
check "1.1.0 is refused" test "$(cat "$UPDATE_DIR/recusada" 2>/dev/null)" = "1.1.0"
check "no record and no .old are left" bash -c "! ls '$UPDATE_DIR/pendente.json' '$INSTALLED.old' 2>/dev/null"
check "the watchdog has ended" wait_no_watchdog 20
check "the service runs 1.0.0 again" test "$(state STATE)" = 4

check "1.0.0 looks for a release again" wait_manifest_gets 2 30
sleep 3
check "and leaves the refused 1.1.0 alone" bash -c "
  cmp -s '$OLD_EXE' '$INSTALLED' && [[ ! -e '$UPDATE_DIR/pendente.json' && \$(grep -c '^GET /remote/update/Lumesdale-1.1.0.exe ' '$WORK/server.log') == 1 ]]"

publish 1.2.0 "$NEW_EXE"
timeout 20 "$WINE" sc stop MorvathRemote >/dev/null 2>&1
check "the service stops" wait_stopped 30
check "and starts again" timeout 20 "$WINE" sc start MorvathRemote
check "1.2.0 is swapped in" wait_stopped 90
check "in place of 1.0.0" cmp "$NEW_EXE" "$INSTALLED"
check "with its record" grep -qF '"from":"1.0.0","to":"1.2.0"' "$UPDATE_DIR/pendente.json"

finish
