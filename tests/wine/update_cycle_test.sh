#!/usr/bin/env bash
# The installed copy's update cycle under Wine, in the installed-mode
# prefix: version 1.0.0 runs as the service, a loopback HTTPS update server
# with its own throw-away authority (trusted by this prefix for the run)
# announces 1.1.0, signed with the tests' manifest key; the service
# downloads, checks and swaps it in, starts the watchdog and ends with its
# restart code; started again (Wine carries out no recovery actions), the
# new version proves healthy, and the record and the previous executable
# go. The test builds find no user logged on (Wine's session 1 always has
# one, whose helper would hold the update back) and look for a release 2 s
# after the service starts.
source "$(dirname "$0")/../integration/lib.sh"
source "$ROOT/tools/scripts/lib.sh"
source "$(dirname "$0")/update_lib.sh"

publish 1.1.0 "$NEW_EXE"
check "version 1.0.0 is installed as the service" install_old
check "the service starts" timeout 20 "$WINE" sc start MorvathRemote

check "after the swap the service ends by itself" wait_stopped 90
check "with the restart code (service-specific 3)" test "$(state SERVICE_EXIT_CODE)" = 3
check "the new executable is in place" cmp "$NEW_EXE" "$INSTALLED"
check "the previous one is kept as .old" cmp "$OLD_EXE" "$INSTALLED.old"
check "no partial download is left" test ! -e "$UPDATE_DIR/update.exe.part"
check "the record names the swap, not yet healthy" grep -qE \
  '^\{"from":"1\.0\.0","to":"1\.1\.0","at":"[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+(Z|[+-][0-9]{2}:[0-9]{2})","healthy":false\}$' \
  "$UPDATE_DIR/pendente.json"
check "the watchdog runs" watchdog_runs

# The service manager's recovery action, which Wine does not carry out.
check "the new version's service starts" timeout 20 "$WINE" sc start MorvathRemote
check "it is confirmed after its first minute: the record and .old go" \
  wait_gone 150 "$UPDATE_DIR/pendente.json" "$INSTALLED.old"
check "the new version stays in place" cmp "$NEW_EXE" "$INSTALLED"
check "the watchdog has ended" wait_no_watchdog 20
check "the service runs on" test "$(state STATE)" = 4

finish
