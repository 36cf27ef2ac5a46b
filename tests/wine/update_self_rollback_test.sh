#!/usr/bin/env bash
# A new version whose watchdog was killed, under Wine: 1.0.0 swaps in a
# 1.1.0 (Lumesdale-update-sick.exe) whose own deadline, 20 s + 10 s after
# the swap, passes before its first minute is over, so it never proves
# healthy in time. With the watchdog gone, 1.1.0 puts 1.0.0 back itself,
# keeps itself as ".falhou", refuses its version and ends with the restart
# code; started again (Wine carries out no recovery actions), 1.0.0 runs
# and leaves the refused 1.1.0 alone.
source "$(dirname "$0")/../integration/lib.sh"
source "$ROOT/tools/scripts/lib.sh"
source "$(dirname "$0")/update_lib.sh"
SICK_EXE="$WINBIN/Lumesdale-update-sick.exe"
[[ -f "$SICK_EXE" ]] || { echo "no update test builds"; exit 1; }

publish 1.1.0 "$SICK_EXE"
check "version 1.0.0 is installed as the service" install_old
check "the service starts" timeout 20 "$WINE" sc start MorvathRemote
check "after the swap the service ends by itself" wait_stopped 90
check "the new version is in place" cmp "$SICK_EXE" "$INSTALLED"
check "the watchdog runs" watchdog_runs
end_watchdogs
check "the watchdog is killed" wait_no_watchdog 20

check "the new version's service starts" timeout 20 "$WINE" sc start MorvathRemote
check "it ends by itself after its own deadline" wait_stopped 120
check "with the restart code (service-specific 3)" test "$(state SERVICE_EXIT_CODE)" = 3
check "the previous executable is in place again" cmp "$OLD_EXE" "$INSTALLED"
check "the failed one is kept as .falhou" cmp "$SICK_EXE" "$INSTALLED.falhou"
check "its version is refused" test "$(cat "$UPDATE_DIR/recusada" 2>/dev/null)" = "1.1.0"
check "no record and no .old are left" bash -c "! ls '$UPDATE_DIR/pendente.json' '$INSTALLED.old' 2>/dev/null"

check "1.0.0's service starts again" timeout 20 "$WINE" sc start MorvathRemote
sleep 8
check "and runs on, leaving the refused 1.1.0 alone" bash -c "
  [[ \$(timeout 20 '$WINE' sc query MorvathRemote | tr -d '\r' | sed -n 's/^ *STATE *: *\([0-9]*\).*/\1/p') == 4 ]] &&
  cmp -s '$OLD_EXE' '$INSTALLED' && [[ ! -e '$UPDATE_DIR/pendente.json' ]] &&
  [[ \$(grep -c '^GET /remote/update/Lumesdale-1.1.0.exe ' '$WORK/server.log') == 1 ]]"

finish
