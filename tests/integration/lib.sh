# Shared by the integration scripts. Each script sources this, starts the
# processes it needs (ended by PID on exit), prints "ok ..." or
# "not ok ..." per check and exits non-zero when any check failed.
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BIN="$ROOT/build/linux"
WINBIN="$ROOT/build/windows"
RELAY="$BIN/tools/relay/tellvane-relay"
VIEWER="$BIN/tools/viewer/tellvane-viewer"
AGENT="$BIN/lumesdale"
EXE="$WINBIN/Lumesdale.exe"
export WINEPREFIX="${WINEPREFIX:-/var/cache/lumesdale-wine/prefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
WINE="${WINE:-/usr/lib/wine/wine64}"
WORK="$(mktemp -d)"
PIDS=()
FAILS=0

cleanup() {
  local p
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

# check "description" command...: runs the command, prints ok / not ok.
check() {
  local what=$1; shift
  if "$@" >"$WORK/check.out" 2>&1; then
    echo "ok $what"
  else
    echo "not ok $what"
    sed 's/^/  /' "$WORK/check.out" | tail -n 15
    FAILS=$((FAILS + 1))
  fi
}

# wait_for_line FILE PATTERN SECONDS: true once the file has a matching line.
wait_for_line() {
  local file=$1 pattern=$2 limit=$3 i
  for ((i = 0; i < limit * 20; i++)); do
    grep -qE -- "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "no line matching '$pattern' in $file after ${limit}s:" >&2
  tail -n 20 "$file" >&2 2>/dev/null
  return 1
}

# start_relay [flags...]: starts the development relay on a free port and
# sets RELAY_URL (ws://127.0.0.1:PORT) and RELAY_LOG.
start_relay() {
  RELAY_LOG="$WORK/relay.log"
  "$RELAY" -listen 127.0.0.1:0 "$@" >"$RELAY_LOG" 2>&1 &
  PIDS+=($!)
  wait_for_line "$RELAY_LOG" 'escutando em ws' 10 || return 1
  RELAY_URL="$(grep -oE 'wss?://127\.0\.0\.1:[0-9]+' "$RELAY_LOG" | head -1)"
}

finish() {
  exit $((FAILS > 0))
}
