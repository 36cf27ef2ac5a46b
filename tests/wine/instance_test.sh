#!/usr/bin/env bash
# The standalone exe under Wine: its tray comes up without an error, it
# opens its panel in Edge's app window (Edge installed per user only), a
# second start with the same identity ends at once and brings the first
# one's panel up again, and the panel's exit route ends it cleanly.
source "$(dirname "$0")/../integration/lib.sh"
[[ -f "$EXE" ]] || { echo "no exe built"; exit 1; }
FAKE_EDGE="$WINBIN/tests/fake_edge.exe"
FIND_WINDOW="$WINBIN/tests/find_window.exe"
[[ -f "$FAKE_EDGE" && -f "$FIND_WINDOW" ]] || { echo "no Wine test helpers built"; exit 1; }

# Edge per user: the agent looks under ProgramFiles(x86) and ProgramFiles
# first, where this prefix must have none, or the fake would never run.
check "the prefix has no Edge of its own" bash -c "
  ! ls '$WINEPREFIX/drive_c/Program Files/Microsoft/Edge/Application/msedge.exe' \
       '$WINEPREFIX/drive_c/Program Files (x86)/Microsoft/Edge/Application/msedge.exe' 2>/dev/null"
EDGE_DIR="$WORK/local/Microsoft/Edge/Application"
mkdir -p "$EDGE_DIR"
cp "$FAKE_EDGE" "$EDGE_DIR/msedge.exe"
export TELLVANE_IDENTITY_FILE="$(winpath "$WORK/identity.json")"

# Wine sets LocalAppData from the prefix whatever the Unix environment
# says, so the exe is started by cmd after a "set". cmd waits for it and
# ends with its exit status.
EXE_LINE="set LOCALAPPDATA=$(winpath "$WORK/local")&& $(winpath "$EXE") -listen 127.0.0.1:0"

# The exe is cmd's child, not ours: when the script ends early, every copy
# of the exe that carries this run's identity variable is ended by its
# PID. (The variable alone is not enough: a wineserver that this run
# happened to start carries it too, and other programs may share it.)
end_ours() {
  local env pid
  for env in /proc/[0-9]*/environ; do
    pid=${env#/proc/}; pid=${pid%/environ}
    { tr '\0' '\n' <"/proc/$pid/cmdline"; } 2>/dev/null | head -1 | grep -qiF "$(winpath "$EXE")" || continue
    { tr '\0' '\n' <"$env"; } 2>/dev/null | grep -qxF "TELLVANE_IDENTITY_FILE=$TELLVANE_IDENTITY_FILE" &&
      kill "$pid" 2>/dev/null
  done
  return 0
}
trap 'end_ours; cleanup' EXIT

launches() { ls "$EDGE_DIR"/launch-*.txt 2>/dev/null | wc -l; }
wait_launches() {  # N SECONDS
  local i
  for ((i = 0; i < $2 * 20; i++)); do (( $(launches) >= $1 )) && return 0; sleep 0.05; done
  echo "Edge was started $(launches) times, not $1" >&2
  return 1
}
# Every launch: Edge with exactly the app window's three arguments.
launches_are() {  # ADDRESS TOKEN
  local f want
  want="$(printf '%s\n' "$(winpath "$EDGE_DIR")\\msedge.exe" "--app=http://$1/#k=$2" '--window-size=400,640' '--no-first-run')"
  for f in "$EDGE_DIR"/launch-*.txt; do
    [[ "$(cat "$f")" == "$want" ]] || { echo "$f:"; cat "$f"; echo "wanted:"; echo "$want"; return 1; } >&2
  done
}

AGENT_LOG="$WORK/first.log"
"$WINE" cmd /c "$EXE_LINE" >"$WORK/first.out" 2>"$AGENT_LOG" &
AGENT_PID=$!
PIDS+=($AGENT_PID)
check "the exe serves its panel" wait_for_line "$AGENT_LOG" 'Tellvane agente em http://127\.0\.0\.1:[0-9]+' 30
ADDRESS="$(grep -oE '127\.0\.0\.1:[0-9]+' "$AGENT_LOG" | head -1)"

check "it opens its panel at start" wait_launches 1 10
TOKEN="$(sed -n 's/^--app=.*#k=//p' "$EDGE_DIR"/launch-*.txt | head -1 | tr -d '\r')"
PANEL="$ADDRESS"
check "in Edge's app window of 400 x 640, with the panel token in the fragment" launches_are "$ADDRESS" "$TOKEN"
check "the token is the panel's 48 hexadecimal digits" grep -qxE '[0-9a-f]{48}' <<<"$TOKEN"
# The Windows process id of the exe: the program that started Edge.
EXE_WINPID="$(cat "$EDGE_DIR"/launch-*.parent 2>/dev/null | head -1)"
check "the tray's window exists" "$WINE" "$FIND_WINDOW" LumesdaleTray "${EXE_WINPID:-0}"
check "the tray reports no error" bash -c "! grep 'bandeja:' '$AGENT_LOG'"

check "the panel opened once so far" test "$(launches)" = 1

started=$(date +%s%N)
timeout 30 "$WINE" cmd /c "$EXE_LINE" >"$WORK/second.out" 2>"$WORK/second.log"
second_rc=$?
took_ms=$(( ($(date +%s%N) - started) / 1000000 ))
check "a second start with the same identity ends with status 0" test "$second_rc" = 0
check "at once, without a panel of its own (${took_ms} ms)" bash -c "
  (( $took_ms < 10000 )) && ! grep -q 'Tellvane agente em' '$WORK/second.log'"
check "and the first one opens its panel again" wait_launches 2 10
check "with its own address and token" launches_are "$ADDRESS" "$TOKEN"
check "both times it is the first one that starts Edge" bash -c "
  [[ -n '$EXE_WINPID' && \$(sort -u '$EDGE_DIR'/launch-*.parent) == '$EXE_WINPID' ]]"
check "the first one still serves its panel" panel GET /api/status

check "the panel's exit route is accepted" panel POST /api/exit
check "the exe then ends with status 0" agent_exits 20
check "and its tray window is gone" bash -c "! '$WINE' '$FIND_WINDOW' LumesdaleTray '${EXE_WINPID:-0}'"
finish
