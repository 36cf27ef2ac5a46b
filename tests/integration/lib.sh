# Shared by the integration scripts. Each script sources this, starts the
# processes it needs (ended by PID on exit), prints "ok ..." or
# "not ok ..." per check and exits non-zero when any check failed.
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# LUMESDALE_BIN: another build of the Linux programs (the TSan one), which
# then runs alone, without the exe.
BIN="${LUMESDALE_BIN:-$ROOT/build/linux}"
WINBIN="$ROOT/build/windows"
RELAY="$BIN/tools/relay/tellvane-relay"
VIEWER="$BIN/tools/viewer/tellvane-viewer"
AGENT="$BIN/lumesdale"
EXE="$WINBIN/Lumesdale.exe"
[[ -n "${LUMESDALE_BIN:-}" ]] && EXE=""
export WINEPREFIX="${WINEPREFIX:-/var/cache/lumesdale-wine/prefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
WINE="${WINE:-/usr/lib/wine/wine64}"
# A Unix path as Wine's Z: drive names it.
winpath() { printf 'Z:%s' "${1//\//\\}"; }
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

# start_embedded_agent NAME COMMAND...: starts an agent in embedded mode with
# its standard input held open on fd 3 (closing fd 3 asks it to quit), waits
# for its TELLVANE_LISTEN line and sets PANEL (host:port), TOKEN, AGENT_PID
# and AGENT_LOG. EMBED_TOKEN, when set, is the token handed over.
start_embedded_agent() {
  local name=$1; shift
  TOKEN="${EMBED_TOKEN:-$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')}"
  AGENT_LOG="$WORK/$name.log"
  mkfifo "$WORK/$name.in"
  TELLVANE_CONTROL_TOKEN="$TOKEN" "$@" <"$WORK/$name.in" >"$WORK/$name.out" 2>"$AGENT_LOG" &
  AGENT_PID=$!
  PIDS+=($AGENT_PID)
  exec 3>"$WORK/$name.in"
  wait_for_line "$WORK/$name.out" '^TELLVANE_LISTEN ' 30 || return 1
  PANEL="$(sed -n 's/^TELLVANE_LISTEN //p' "$WORK/$name.out" | head -1 | tr -d '\r')"
}

# panel METHOD PATH [BODY]: one API call with the token; prints the body.
panel() {
  local method=$1 path=$2 body=${3:-}
  if [[ -n "$body" ]]; then
    curl -sS -f -X "$method" -H "X-Tellvane-Token: $TOKEN" -H 'Content-Type: application/json' \
      --data "$body" "http://$PANEL$path"
  else
    curl -sS -f -X "$method" -H "X-Tellvane-Token: $TOKEN" "http://$PANEL$path"
  fi
}

# wait_for_state WORD SECONDS: polls the status until "action" is WORD.
wait_for_state() {
  local want=$1 limit=$2 i
  for ((i = 0; i < limit * 10; i++)); do
    panel GET /api/status 2>/dev/null | grep -q "\"action\":\"$want\"" && return 0
    sleep 0.1
  done
  echo "state never became $want; last status: $(panel GET /api/status 2>&1)" >&2
  return 1
}

# agent_exits SECONDS: true once the agent process has ended with status 0.
agent_exits() {
  local limit=$1 i
  for ((i = 0; i < limit * 20; i++)); do
    if ! kill -0 "$AGENT_PID" 2>/dev/null; then
      wait "$AGENT_PID"
      return $?
    fi
    sleep 0.05
  done
  echo "the agent still runs after ${limit}s" >&2
  return 1
}
