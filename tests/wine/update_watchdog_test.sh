#!/usr/bin/env bash
# The watchdog run mode of the exe under Wine, in the installed-mode
# prefix: on an installed layout left by a swap from 1.0.0 to 1.1.0, the
# previous executable started with "--update-watchdog" puts itself back
# once the swap is more than 240 s old, keeps the failed one as ".falhou",
# refuses its version and starts the service again; with a confirmed record
# or none it ends after its first poll and touches nothing.
source "$(dirname "$0")/../integration/lib.sh"
source "$ROOT/tools/scripts/lib.sh"
[[ -f "$EXE" ]] || { echo "no exe built"; exit 1; }
FAKE_EDGE="$WINBIN/tests/fake_edge.exe"
[[ -f "$FAKE_EDGE" ]] || { echo "no Wine test helpers built"; exit 1; }

source "$(dirname "${BASH_SOURCE[0]}")/installed_lib.sh"
# The service stands for itself with a program that writes how it was
# started beside itself and ends: the real one would start the update
# cycle, which clears ".falhou" away at once.
SERVICE_DIR="$WORK/service"
mkdir -p "$SERVICE_DIR"
cp "$FAKE_EDGE" "$SERVICE_DIR/service.exe"

remove_all() {
  timeout 20 "$WINE" sc stop MorvathRemote >/dev/null 2>&1
  timeout 20 "$WINE" sc delete MorvathRemote >/dev/null 2>&1
  rm -rf "$INSTALL_DIR"
  return 0
}
trap 'remove_all; cleanup' EXIT
remove_all

# swapped AT HEALTHY: the installed layout right after a swap at AT (RFC
# 3339): the new executable in place, the previous one (this build) as
# ".old", the record, and the service.
swapped() {
  rm -rf "$INSTALL_DIR"
  mkdir -p "$UPDATE_DIR"
  printf 'the new 1.1.0' >"$INSTALLED"
  cp "$EXE" "$INSTALLED.old"
  if [[ -n "$1" ]]; then
    printf '{"from":"1.0.0","to":"1.1.0","at":"%s","healthy":%s}' "$1" "$2" >"$UPDATE_DIR/pendente.json"
  fi
  rm -f "$SERVICE_DIR"/launch-*
  timeout 20 "$WINE" sc create MorvathRemote binPath= "\"$(winpath "$SERVICE_DIR/service.exe")\" --service" >/dev/null 2>&1
}

# watchdog LOG: the previous executable as the swap starts it.
watchdog() { timeout 60 "$WINE" "$INSTALLED_WIN.old" --update-watchdog >/dev/null 2>"$1"; }

service_started() { ls "$SERVICE_DIR"/launch-*.txt >/dev/null 2>&1 && grep -qx -- '--service' "$SERVICE_DIR"/launch-*.txt; }

swapped "$(date -u -d '-600 seconds' +%Y-%m-%dT%H:%M:%SZ)" false
started=$(date +%s)
check "the watchdog ends by itself" watchdog "$WORK/rollback.log"
check "after its first poll (5 s), the swap being past its deadline" test $(( $(date +%s) - started )) -lt 30
check "the previous executable is in place again" cmp "$EXE" "$INSTALLED"
check "the failed one is kept as .falhou" test "$(cat "$INSTALLED.falhou" 2>/dev/null)" = "the new 1.1.0"
check "its version is refused" test "$(cat "$UPDATE_DIR/recusada" 2>/dev/null)" = "1.1.0"
check "no record and no .old are left" bash -c "! ls '$UPDATE_DIR/pendente.json' '$INSTALLED.old' 2>/dev/null"
check "the rollback is logged" grep -qE '^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} versão 1\.1\.0 não subiu; voltou para 1\.0\.0$' <(tr -d '\r' <"$WORK/rollback.log")
check "the service was started again" service_started
remove_all

for record in confirmed none; do
  if [[ $record == confirmed ]]; then swapped "$(date -u -d '-600 seconds' +%Y-%m-%dT%H:%M:%SZ)" true; else swapped "" false; fi
  check "with a $record record the watchdog ends" watchdog "$WORK/$record.log"
  check "with a $record record nothing moves" bash -c "[[ \"\$(cat '$INSTALLED')\" == 'the new 1.1.0' ]] && cmp -s '$EXE' '$INSTALLED.old' && [[ ! -e '$INSTALLED.falhou' && ! -e '$UPDATE_DIR/recusada' ]]"
  check "with a $record record nothing is logged" test ! -s "$WORK/$record.log"
  check "with a $record record the service is left alone" bash -c "! ls '$SERVICE_DIR'/launch-*.txt 2>/dev/null"
  remove_all
done

finish
