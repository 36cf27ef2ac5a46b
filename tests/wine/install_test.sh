#!/usr/bin/env bash
# Installing and removing the exe under Wine, in a prefix of its own (a
# service or key that a failing check leaves never reaches the other
# layers): the installed file, the service configuration, the uninstall
# entry, the marker, a reinstall, the second copy's notices, the removal
# of a running installed copy, and the panel's install request. Every
# check removes what it installed; the exit trap removes what is left.
source "$(dirname "$0")/../integration/lib.sh"
source "$ROOT/tools/scripts/lib.sh"
[[ -f "$EXE" ]] || { echo "no exe built"; exit 1; }
SERVICE_CONFIG="$WINBIN/tests/service_config.exe"
ANSWER_BOX="$WINBIN/tests/answer_box.exe"
[[ -f "$SERVICE_CONFIG" && -f "$ANSWER_BOX" ]] || { echo "no Wine test helpers built"; exit 1; }

# The notices' language follows the process locale: English here.
export LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8
source "$(dirname "${BASH_SOURCE[0]}")/installed_lib.sh"
KEY='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\MorvathRemote'
# Edge per user, where the helper's environment finds it: the fake that
# records each start, so a helper that opens its panel leaves a trace.
EDGE_DIR="$C/users/$(id -un)/AppData/Local/Microsoft/Edge/Application"

# Whether this build runs the service: until it does, the service manager
# starts "--service", which ends at once, and the installation's last step
# (the start) fails with the service manager's time-out.
by_hand="$(timeout 30 "$WINE" "$EXE" --service 2>&1)"
if grep -q 'não disponível nesta versão' <<<"$by_hand"; then SERVICE_BUILT=0; else SERVICE_BUILT=1; fi
echo "# service mode in this build: $SERVICE_BUILT"

# remove_all: the removal and what Wine does at a restart, then anything
# still left of an installation in this prefix.
remove_all() {
  [[ -f "$INSTALLED" ]] && timeout 60 "$WINE" "$INSTALLED_WIN" --uninstall >/dev/null 2>&1
  timeout 60 "$WINE" wineboot -r >/dev/null 2>&1
  timeout 20 "$WINE" sc delete MorvathRemote >/dev/null 2>&1
  timeout 20 "$WINE" reg delete "$KEY" /f >/dev/null 2>&1
  rm -rf "$INSTALL_DIR" "$DATA_DIR"
  return 0
}
# Last, the prefix's own server: it ends whatever of ours a failed check
# left running there (this prefix belongs to the installed-mode tests).
trap 'remove_all; rm -rf "$EDGE_DIR"; cleanup; wineserver -k 2>/dev/null' EXIT
remove_all
mkdir -p "$EDGE_DIR"
cp "$WINBIN/tests/fake_edge.exe" "$EDGE_DIR/msedge.exe"

# answer_box CAPTION BUTTON SECONDS OUT: answers the next box of that
# caption in the background, writing its text to OUT.
answer_box() {
  "$WINE" "$ANSWER_BOX" "$1" "$2" "$3" >"$4" 2>/dev/null &
  BOX_PID=$!
  PIDS+=($BOX_PID)
}
box_done() { wait "$BOX_PID" 2>/dev/null; }

# run_install NAME ARGS...: runs the exe (or another file, in FILE) with the
# arguments, answering a failure notice; sets RC and leaves the notice's
# text in $WORK/NAME.box (empty when none came).
run_install() {
  local name=$1; shift
  answer_box Lumesdale 1 "${BOX_WAIT:-40}" "$WORK/$name.box"
  timeout 90 "$WINE" "${FILE:-$EXE}" "$@" >"$WORK/$name.out" 2>&1
  RC=$?
  if ((RC == 0)); then kill "$BOX_PID" 2>/dev/null; fi
  box_done
  tr -d '\r' <"$WORK/$name.box" >"$WORK/$name.txt"
}

# The outcome of an installation, which depends on whether the service runs.
installed_ok() {  # NAME
  if ((SERVICE_BUILT)); then
    [[ $RC == 0 && ! -s "$WORK/$1.txt" ]] || { echo "rc $RC, notice: $(cat "$WORK/$1.txt")"; return 1; }
  else
    [[ $RC == 1 ]] && grep -qx 'Could not install: iniciar serviço: .*' "$WORK/$1.txt" ||
      { echo "rc $RC, notice: $(cat "$WORK/$1.txt")"; return 1; }
  fi
}

config() { "$WINE" "$SERVICE_CONFIG" MorvathRemote | tr -d '\r'; }
has() { grep -qxF -- "$1" <<<"$2" || { echo "no line '$1' in:"; echo "$2"; return 1; }; }

service_state() {  # STATE SECONDS: the service reaches the state
  local i
  for ((i = 0; i < $2 * 10; i++)); do config | grep -qx "state=$1" && return 0; sleep 0.1; done
  echo "state never $1:"; config; return 1
}

# --- a first installation from a standalone copy --------------------------
STANDALONE="$WORK/standalone"
mkdir -p "$STANDALONE"
cp "$EXE" "$STANDALONE/Lumesdale.exe"
printf '{"id":"314159265358","password":"27182818"}' >"$STANDALONE/identity.json"
FILE="$STANDALONE/Lumesdale.exe" run_install first --install --from "$(winpath "$STANDALONE/identity.json")"
check "a first installation ends as its service's start decides" installed_ok first
# The service's first session helper consumes the marker and opens its
# panel: the marker is there, or has already become Edge's start.
panel_opened() { ls "$EDGE_DIR"/launch-*.txt >/dev/null 2>&1; }
marker_written() {
  local i
  for ((i = 0; i < 100; i++)); do
    [[ -f "$DATA_DIR/mostrar-painel" ]] || panel_opened && return 0
    sleep 0.1
  done
  return 1
}
check "the marker mostrar-painel exists" marker_written
check "the exe is in place, byte for byte" cmp "$EXE" "$INSTALLED"
CFG="$(config)"
check "the service: own process, automatic start, normal error control" bash -c "
  $(declare -f has); has type=16 '$CFG' && has start=2 '$CFG' && has error=1 '$CFG'"
check "the service: LocalSystem, the quoted installed exe with --service" bash -c "
  $(declare -f has); has account=LocalSystem '$CFG' && has 'command=\"$INSTALLED_WIN\" --service' '$CFG'"
check "the service: its display name and description" bash -c "
  $(declare -f has); has display=Lumesdale '$CFG' &&
  has 'description=Mantém o Lumesdale pronto para receber conexões de suporte autorizadas.' '$CFG'"
# Wine accepts recovery actions but keeps none (QueryServiceConfig2W
# answers ERROR_INVALID_LEVEL); they are read back where it keeps them.
if grep -q '^actions=' <<<"$CFG"; then
  check "the service: restarts after 5, 10 and 30 s, reset after a day, also for non-crash failures" bash -c "
    $(declare -f has); has actions=1/5000,1/10000,1/30000 '$CFG' && has reset=86400 '$CFG' && has noncrash=1 '$CFG'"
else
  echo "# Wine keeps no recovery actions: checked against a fake in the unit tests"
fi
if ((SERVICE_BUILT)); then
  check "the service runs" service_state 4 20
  # The helper looks in the installer's data folder (one ProgramData for
  # both in this prefix) and opens its panel once.
  helper_took_marker() {
    local i
    for ((i = 0; i < 300; i++)); do
      [[ ! -e "$DATA_DIR/mostrar-painel" ]] && panel_opened && break
      sleep 0.1
    done
    [[ ! -e "$DATA_DIR/mostrar-painel" && $(ls "$EDGE_DIR"/launch-*.txt | wc -l) == 1 ]] &&
      grep -qE '^--app=http://127\.0\.0\.1:[0-9]+/#k=[0-9a-f]{48}$' "$EDGE_DIR"/launch-*.txt ||
      { echo "marker: $(ls "$DATA_DIR"); launches: $(cat "$EDGE_DIR"/launch-*.txt 2>/dev/null)"; return 1; }
  }
  check "its session helper consumes the marker and opens the panel" helper_took_marker
else
  check "the service's start was asked for and its process ended (no service mode yet)" service_state 1 20
fi
# Its helper may already have written the record again in its own form.
same_credentials() {
  local f
  for f in '"id":"314159265358"' '"password":"27182818"'; do
    grep -qF "$f" "$DATA_DIR/identity.json" || { cat "$DATA_DIR/identity.json"; return 1; }
  done
}
check "the standalone identity is the installed one" same_credentials

SIZE_KB=$(( $(stat -c %s "$INSTALLED") / 1024 ))
reg_value() { "$WINE" reg query "$KEY" /v "$1" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *\(REG_[A-Z_]*\) *\(.*\)\$/\1 \2/p"; }
expect_value() {  # NAME TYPE VALUE
  local got; got="$(reg_value "$1")"
  [[ "$got" == "$2 $3" || ( -z "$3" && "$got" == "$2 " ) || ( -z "$3" && "$got" == "$2" ) ]] ||
    { echo "$1: '$got', wanted '$2 $3'"; return 1; }
}
MAKER="$(grep -oE 'LUMESDALE_MAKER_URL:STRING=.*' "$WINBIN/CMakeCache.txt" | cut -d= -f2-)"
VERSION="$(grep -oE 'LUMESDALE_APP_VERSION:STRING=.*' "$WINBIN/CMakeCache.txt" | cut -d= -f2-)"
check "the uninstall entry's ten values read back exactly" bash -c "
  $(declare -f reg_value expect_value); KEY='$KEY'; WINE='$WINE'
  expect_value DisplayName REG_SZ Lumesdale &&
  expect_value Publisher REG_SZ Morvath &&
  expect_value URLInfoAbout REG_SZ '$MAKER' &&
  expect_value DisplayVersion REG_SZ '$VERSION' &&
  expect_value DisplayIcon REG_SZ '$INSTALLED_WIN' &&
  expect_value InstallLocation REG_SZ 'C:\\Program Files\\Morvath Remote' &&
  expect_value UninstallString REG_SZ '\"$INSTALLED_WIN\" --uninstall' &&
  expect_value NoModify REG_DWORD 0x1 &&
  expect_value NoRepair REG_DWORD 0x1 &&
  expect_value EstimatedSize REG_DWORD $(printf '0x%x' "$SIZE_KB")"

# --- a reinstall over it ----------------------------------------------------
cp "$DATA_DIR/identity.json" "$WORK/installed-identity.json"
printf '{"id":"999999999999","password":"11111111"}' >"$STANDALONE/identity.json"
"$WINE" "$SERVICE_CONFIG" MorvathRemote 'C:\antigo.exe --service' 3 >/dev/null
FILE="$STANDALONE/Lumesdale.exe" run_install again --install --from "$(winpath "$STANDALONE/identity.json")"
check "a reinstall ends as its service's start decides" installed_ok again
check "it keeps identity.json byte for byte" cmp "$WORK/installed-identity.json" "$DATA_DIR/identity.json"
CFG="$(config)"
check "it puts back the command line and the automatic start" bash -c "
  $(declare -f has); has 'command=\"$INSTALLED_WIN\" --service' '$CFG' && has start=2 '$CFG'"

# --- both switches: only the installation runs ----------------------------
FILE="$STANDALONE/Lumesdale.exe" run_install both --install --uninstall
check "--install --uninstall installs" installed_ok both
check "and removes nothing" bash -c "[[ -f '$INSTALLED' && -f '$DATA_DIR/identity.json' ]] && '$WINE' reg query '$KEY' >/dev/null"

# --- a second copy next to the installed one -------------------------------
SECOND="$WORK/second"
mkdir -p "$SECOND"
cp "$INSTALLED" "$SECOND/Lumesdale.exe"
answer_box Lumesdale 1 40 "$WORK/same.box"
timeout 60 "$WINE" "$SECOND/Lumesdale.exe" >/dev/null 2>&1
same_rc=$?
box_done
check "a byte-identical second copy says it is already installed, and ends with 0" bash -c "
  [[ $same_rc == 0 ]] && tr -d '\r' <'$WORK/same.box' | head -1 |
    grep -qxF 'Lumesdale is already installed on this computer and is always ready next to the Windows clock.'"
printf 'x' >>"$SECOND/Lumesdale.exe"
answer_box Lumesdale 7 40 "$WORK/differs.box"
timeout 60 "$WINE" "$SECOND/Lumesdale.exe" >/dev/null 2>&1
differs_rc=$?
box_done
check "one that differs by a byte asks whether to update; No ends it silently" bash -c "
  [[ $differs_rc == 0 ]] && tr -d '\r' <'$WORK/differs.box' | grep -qxF 'Update the installed version with this one?' &&
  cmp -s '$EXE' '$INSTALLED'"

# --- removal by the running installed exe -----------------------------------
timeout 60 "$WINE" "$INSTALLED_WIN" --uninstall >"$WORK/uninstall.out" 2>&1
check "the installed exe removes itself with exit code 0" test $? = 0
check "the data folder is gone" test ! -e "$DATA_DIR"
check "the uninstall entry is gone" bash -c "! '$WINE' reg query '$KEY' >/dev/null 2>&1"
check "the service is gone" bash -c "! '$WINE' '$SERVICE_CONFIG' MorvathRemote >/dev/null"
PENDING="$("$WINE" reg query 'HKLM\System\CurrentControlSet\Control\Session Manager' /v PendingFileRenameOperations 2>/dev/null | tr -d '\r')"
check "the exe, then its folder, wait for the next restart" bash -c "
  grep -qF '\\??\\$INSTALLED_WIN\\0\\0\\??\\C:\\Program Files\\Morvath Remote\\0' <<<'$PENDING' || { echo '$PENDING'; exit 1; }"
timeout 60 "$WINE" wineboot -r >/dev/null 2>&1
check "which takes them away" test ! -e "$INSTALL_DIR"

# --- --from a file that is not there ----------------------------------------
FILE="$STANDALONE/Lumesdale.exe" run_install missing --install --from 'Z:\no\such\identity.json'
check "an installation --from a missing file completes" bash -c "
  $(declare -f installed_ok); SERVICE_BUILT=$SERVICE_BUILT RC=$RC WORK='$WORK'; installed_ok missing &&
  '$WINE' reg query '$KEY' /v UninstallString >/dev/null"
remove_all

# --- the panel's install request --------------------------------------------
export TELLVANE_IDENTITY_FILE="$(winpath "$STANDALONE/identity.json")"
if start_embedded_agent panel "$WINE" "$STANDALONE/Lumesdale.exe" -embedded; then
  answer_box Lumesdale 1 60 "$WORK/panel.box"
  curl -sS -X POST -H "X-Tellvane-Token: $TOKEN" "http://$PANEL/api/install" -o "$WORK/route.body" \
    -w '%{http_code}' --max-time 90 >"$WORK/route.code" 2>&1
  if ((SERVICE_BUILT)); then
    kill "$BOX_PID" 2>/dev/null
    check "the panel's install answers 204" grep -qx 204 "$WORK/route.code"
    check "and the standalone copy quits after it" agent_exits 20
  else
    check "the panel's install reports the unfinished installation" bash -c "
      grep -qx 400 '$WORK/route.code' && grep -qxF 'a instalação não foi concluída' '$WORK/route.body'"
    box_done
    check "after the elevated installer's own notice" grep -q '^Could not install: iniciar serviço: ' "$WORK/panel.box"
  fi
  check "the elevated installer installed the exe" cmp "$EXE" "$INSTALLED"
  check "with the running copy's identity" cmp "$STANDALONE/identity.json" "$DATA_DIR/identity.json"
  exec 3>&-
  agent_exits 20 >/dev/null 2>&1
else
  echo "not ok the standalone exe starts in embedded mode"
  FAILS=$((FAILS + 1))
fi
finish
