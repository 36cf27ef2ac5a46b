#!/usr/bin/env bash
# Soaks of the Linux agent in embedded mode on its own Xvfb, through the
# development relay on loopback, with the development viewer streaming and
# moving random files (tellvane-viewer soak-files: random sizes, random
# pieces, each file compared byte for byte both ways and removed).
#
#   bench/soak.sh [DROPS [TRANSFERS]]     (defaults 200 and 1000)
#
# 1. Drops (the soak build, lumesdale-soak, whose connection waits are
#    divided by LUMESDALE_SOAK_TIME_DIVISOR): DROPS times a viewer is
#    admitted, streams and transfers, and the relay cuts the agent's
#    connection at a random moment. After each, the agent must be "pronto"
#    again within its back-off (plus a little for registering), with no
#    ".part" left and nothing in its receive folder but files it reported
#    whole. At the end, with the viewer gone and the agent "pronto", its
#    thread count and open descriptors must equal those after the first
#    session ended, and its memory (VmRSS) must not have grown by more than
#    10 %.
# 2. Transfers: TRANSFERS round trips (a file each way) with the relay's
#    fault switches off, on the shipped build; then TRANSFERS / 10 with the
#    relay dropping the agent at random moments (soak build), every
#    interruption leaving nothing partial behind.
# Prints one line per figure and "soak: ok" or "soak: FAILED ..." at the
# end; non-zero exit on any failure. Loopback only; bounded by the viewer's
# and the waits' limits. Not part of the test run.
#   SOAK_MAX_BYTES=N   largest random file (default 8 MiB)
#   SOAK_TIME_DIVISOR  divisor of the soak build when it is built here (50)
#   SOAK_DISPLAY=:N    the X display to start (default: the first free one)
#   SOAK_VERBOSE=1     a line per drop: reconnection time and the figures
set -uo pipefail
source "$(dirname "$0")/../tests/integration/lib.sh"
source "$(dirname "$0")/../tools/scripts/lib.sh"
DROPS="${1:-200}"
TRANSFERS="${2:-1000}"
MAX_BYTES="${SOAK_MAX_BYTES:-8388608}"
DIVISOR="${SOAK_TIME_DIVISOR:-50}"
SOAK_AGENT="$BIN/lumesdale-soak"
HOME_DIR="$WORK/home"
RECEIVED="$HOME_DIR/Downloads/Lumesdale"
FAILED=()

die() { echo "soak: $*" >&2; exit 1; }
bad() { echo "soak: $*" >&2; FAILED+=("$*"); }
now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"$1\", $2 }"; }

# The soak build is one more link of the entry against the agent library.
if [[ ! -x "$SOAK_AGENT" ]]; then
  echo "soak: building lumesdale-soak (connection waits / $DIVISOR)"
  (cd "$ROOT" && export CCACHE_BASEDIR="$ROOT" &&
    cmake --preset linux -DLUMESDALE_SOAK_TIME_DIVISOR="$DIVISOR" >/dev/null &&
    cmake --build build/linux --target lumesdale_soak tellvane-relay tellvane-viewer >/dev/null) ||
    die "could not build lumesdale-soak"
fi
DIVISOR=$(sed -n 's/^LUMESDALE_SOAK_TIME_DIVISOR:STRING=//p' "$BIN/CMakeCache.txt")
[[ -n "$DIVISOR" ]] || die "build/linux has no LUMESDALE_SOAK_TIME_DIVISOR"
for f in "$RELAY" "$VIEWER" "$AGENT" "$SOAK_AGENT"; do
  [[ -x "$f" ]] || die "missing $f (build it first)"
done
# The agent's back-off in seconds, divided as the soak build divides it.
B_INITIAL=$(calc %.4f "2 / $DIVISOR")
B_CAP=$(calc %.4f "30 / $DIVISOR")
B_RESET=$(calc %.4f "60 / $DIVISOR")
# Registering and noticing it (status polled every 20 ms) on a loaded
# machine: what "within its back-off" allows on top of the wait itself.
SLACK="${SOAK_SLACK:-1.5}"

if [[ -n "${SOAK_DISPLAY:-}" ]]; then
  # A display number of the caller's choosing (shared machines hand them out).
  Xvfb "$SOAK_DISPLAY" -noreset -screen 0 1280x720x24 -nolisten tcp >/dev/null 2>&1 &
  PIDS+=($!)
  export DISPLAY="$SOAK_DISPLAY"
  for _ in $(seq 100); do [[ -e /tmp/.X11-unix/X${SOAK_DISPLAY#:} ]] && break; sleep 0.05; done
else
  start_xvfb 1280x720x24 || die "Xvfb did not start"
fi

# start_agent LABEL PROGRAM [RELAY FLAGS...]: a relay of its own and the
# agent registered with it; sets ID, CODE, AGENT_PID, RELAY_URL.
start_agent() {
  local label=$1 program=$2
  shift 2
  start_relay "$@" || die "relay did not start"
  mv "$RELAY_LOG" "$WORK/relay-$label.log"
  RELAY_LOG="$WORK/relay-$label.log"
  rm -rf "$HOME_DIR"
  mkdir -p "$HOME_DIR"
  export TELLVANE_IDENTITY_FILE="$WORK/identity.json"
  HOME="$HOME_DIR" start_embedded_agent "$label" "$program" -embedded -relay "$RELAY_URL" ||
    die "$label: the agent did not start"
  wait_for_state pronto 20 >/dev/null || die "$label: the agent never became pronto"
  ID=$(panel GET /api/status | python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')
  CODE=$(panel GET /api/status | python3 -c 'import json,sys; print(json.load(sys.stdin)["code"])')
}

stop_agent() {
  exec 3>&-
  agent_exits 15 >/dev/null || bad "$1: the agent did not end with status 0"
  kill "${PIDS[-2]}" 2>/dev/null  # its relay (started just before it)
}

# viewer_session OUT COMMANDS...: starts a viewer, approves it through the
# panel; VIEWER_PID is left running. False when it was never admitted.
viewer_session() {
  local out=$1
  shift
  "$VIEWER" -relay "$RELAY_URL" -id "$ID" -code "$CODE" -timeout 60 wait-admitted "$@" >"$out" 2>&1 &
  VIEWER_PID=$!
  # Until the request is pending, or the viewer has given up (turned away
  # while the agent was reconnecting).
  local i
  for ((i = 0; i < 400; i++)); do
    panel GET /api/status 2>/dev/null | grep -q '"action":"pedido"' && break
    kill -0 "$VIEWER_PID" 2>/dev/null || return 1
    sleep 0.05
  done
  ((i < 400)) || return 1
  panel POST /api/approve '{"allow":true}' >/dev/null || return 1
  wait_for_line "$out" '^screen ' 20 2>/dev/null
}

registrations() { grep -c 'agente registrado' "$RELAY_LOG"; }

# back_again BEFORE SECONDS: true once the relay has seen a registration
# after the first BEFORE and the agent's status says "pronto".
back_again() {
  local before=$1 limit=$2 i
  for ((i = 0; i < limit * 50; i++)); do
    if (($(registrations) > before)) && panel GET /api/status 2>/dev/null | grep -q '"action":"pronto"'; then
      return 0
    fi
    sleep 0.02
  done
  return 1
}

# leftovers_ok VIEWER-OUT: the receive folder holds no partial file, and
# any file in it is one the viewer sent whole (left there because the drop
# came before the viewer removed it): those are checked and removed.
leftovers_ok() {
  local out=$1 f size want ok=0
  [[ -d "$RECEIVED" ]] || return 0
  while IFS= read -r -d '' f; do
    if [[ $f == *.part ]]; then
      bad "partial file left behind: $f ($(stat -c %s "$f") bytes)"
      ok=1
      continue
    fi
    # Stored whole, or completed and renamed by the agent just before the
    # drop took its "done" away: its size is the announced one either way.
    size=$(stat -c %s "$f")
    want=$(grep -F "soak stored $f " "$out" | tail -1 | awk '{print $NF}')
    [[ -n "$want" ]] || want=$(grep -F "soak begin ${f##*/} " "$out" | tail -1 | awk '{print $NF}')
    if [[ -z "$want" || "$want" != "$size" ]]; then
      bad "unexpected file in the receive folder: $f ($size bytes, announced: ${want:-never})"
      ok=1
    fi
    rm -f "$f"
  done < <(find "$RECEIVED" -type f -print0)
  return $ok
}

# cut_mid_transfer VIEWER-OUT: true when the session ended between a file's
# announcement and its check.
cut_mid_transfer() {
  [[ $(grep -E '^soak (begin|ok) ' "$1" | tail -1) == "soak begin "* ]]
}

proc_figures() {  # threads descriptors rss-kB of the agent
  echo "$(awk '/^Threads:/ {print $2}' "/proc/$AGENT_PID/status")" \
    "$(ls "/proc/$AGENT_PID/fd" | wc -l)" \
    "$(awk '/^VmRSS:/ {print $2}' "/proc/$AGENT_PID/status")"
}

# settled_figures: the figures once threads and descriptors have held
# still for two seconds (a viewer's clipboard task ends at its next tick,
# 600 ms; a task that is just ending is not a leak). At most 20 s.
settled_figures() {
  local a b i same=0
  a=$(proc_figures)
  for ((i = 0; i < 80 && same < 8; i++)); do
    sleep 0.25
    b=$(proc_figures)
    if [[ ${a% *} == "${b% *}" ]]; then same=$((same + 1)); else same=0; fi
    a=$b
  done
  echo "$a"
}

# --- 1. Drops ---------------------------------------------------------------

drop_soak() {
  local n=$1
  ((n > 0)) || return 0
  start_agent drops "$SOAK_AGENT" -faults
  local i backoff=$B_INITIAL last_pronto t0 t1 took dur expect worst_excess=-99 worst=0 sum=0 before
  local first="" vout="$WORK/drops-viewer.out" uploads=0 cut=0 t_start
  t_start=$(now)
  last_pronto=$(now)
  for ((i = 1; i <= n; i++)); do
    if ! viewer_session "$vout" soak-files 1000000 "$MAX_BYTES"; then
      bad "drop $i: the viewer was not admitted: $(tail -n 3 "$vout" | tr '\n' ' ')"
      kill "$VIEWER_PID" 2>/dev/null
      wait "$VIEWER_PID" 2>/dev/null
      break
    fi
    # A random moment: mostly in the middle of a transfer, now and then
    # right after admission.
    sleep "$(calc %.3f "($RANDOM % 2000) / 1000")"
    before=$(registrations)
    t0=$(now)
    curl -sS -f "${RELAY_URL/ws:/http:}/fault/drop" >/dev/null || bad "drop $i: the relay refused the drop"
    wait "$VIEWER_PID" 2>/dev/null
    if ! back_again "$before" 30; then
      bad "drop $i: the agent was not pronto again after 30 s: $(panel GET /api/status 2>&1)"
      break
    fi
    t1=$(now)
    # The agent's back-off as the documented rule gives it, from the length
    # of the attempt that just ended (measured from its "pronto", so a
    # little short: the model's wait is never below the agent's).
    dur=$(calc %.4f "$t0 - $last_pronto")
    if awk "BEGIN { exit !($dur > $B_RESET + 0.2) }"; then backoff=$B_INITIAL; fi
    expect=$backoff
    if awk "BEGIN { exit !($backoff < $B_CAP) }"; then backoff=$(calc %.4f "$backoff * 2"); fi
    took=$(calc %.4f "$t1 - $t0")
    sum=$(calc %.4f "$sum + $took")
    awk "BEGIN { exit !($took > $worst) }" && worst=$took
    local excess
    excess=$(calc %.4f "$took - $expect")
    awk "BEGIN { exit !($excess > $worst_excess) }" && worst_excess=$excess
    if awk "BEGIN { exit !($excess > $SLACK) }"; then
      bad "drop $i: pronto again after ${took}s, back-off ${expect}s"
    fi
    last_pronto=$t1
    uploads=$((uploads + $(grep -c '^soak ok ' "$vout")))
    cut_mid_transfer "$vout" && cut=$((cut + 1))
    leftovers_ok "$vout"
    [[ -n "${SOAK_VERBOSE:-}" ]] && echo "drop $i: pronto after ${took}s (back-off ${expect}s): $(proc_figures)"
    if [[ -n "${SOAK_SMAPS:-}" ]] && ((i == 1 || i == n)); then cp "/proc/$AGENT_PID/smaps" "$SOAK_SMAPS.$i"; fi
    if [[ -z "$first" ]]; then
      first=$(settled_figures)
      echo "after the first session: threads descriptors rss-kB = $first"
    fi
  done
  sleep 1
  local last
  last=$(settled_figures)
  echo "after drop $((i - 1)): threads descriptors rss-kB = $last"
  read -r t1_ f1 r1 <<<"$first"
  read -r t2 f2 r2 <<<"$last"
  [[ $t1_ == "$t2" ]] || bad "thread count changed: $t1_ -> $t2"
  [[ $f1 == "$f2" ]] || bad "open descriptors changed: $f1 -> $f2"
  awk "BEGIN { exit !($r2 > $r1 * 1.10) }" && bad "memory grew by more than 10 %: $r1 kB -> $r2 kB"
  echo "drops: $((i - 1)) in $(calc %.0f "$(now) - $t_start") s, $uploads file round trips completed" \
    "between them, $cut cut in the middle of a transfer; pronto again after a mean $(calc %.3f "$sum / ($i - 1)") s, at most $worst s;" \
    "at most $(calc %.3f "$worst_excess") s beyond the back-off (limit $SLACK s);" \
    "memory $(calc %+.1f "($r2 - $r1) * 100 / $r1") %"
  stop_agent drops
}

# --- 2. Transfers -------------------------------------------------------------

# transfer_run LABEL PROGRAM COUNT [RELAY FLAGS...]: COUNT completed round
# trips; a session that ends early (dropped) is followed by a new one for
# what is left.
transfer_run() {
  local label=$1 program=$2 count=$3
  shift 3
  ((count > 0)) || return 0
  start_agent "$label" "$program" "$@"
  local done_=0 sessions=0 interrupted=0 cut=0 t_start vout="$WORK/$label-viewer.out" bytes=0 got before
  t_start=$(now)
  while ((done_ < count && sessions < count * 3 + 10)); do
    sessions=$((sessions + 1))
    before=$(registrations)
    if ! viewer_session "$vout" soak-files $((count - done_)) "$MAX_BYTES"; then
      # A drop may come before admission: wait for the agent and go on.
      kill "$VIEWER_PID" 2>/dev/null
      wait "$VIEWER_PID" 2>/dev/null
      wait_for_state pronto 30 >/dev/null || { bad "$label: the agent was not pronto again"; break; }
      continue
    fi
    wait "$VIEWER_PID"
    local rc=$?
    got=$(grep -c '^soak ok ' "$vout")
    done_=$((done_ + got))
    bytes=$((bytes + $(awk '/^soak ok / {s += $4} END {printf "%.0f", s}' "$vout")))
    if ((rc != 0)); then
      if grep -qE 'difere|incompleto|recusado|agente:' "$vout"; then
        bad "$label: $(grep -E 'tellvane-viewer:' "$vout" | tail -1)"
        break
      fi
      interrupted=$((interrupted + 1))
      cut_mid_transfer "$vout" && cut=$((cut + 1))
      back_again "$before" 30 || { bad "$label: the agent was not pronto again"; break; }
    else
      wait_for_state pronto 20 >/dev/null || { bad "$label: not pronto after the viewer left"; break; }
    fi
    leftovers_ok "$vout"
  done
  ((done_ >= count)) || bad "$label: only $done_ of $count round trips completed"
  local took
  took=$(calc %.1f "$(now) - $t_start")
  echo "transfers ($label): $done_ round trips of 0-$MAX_BYTES bytes, $(calc %.0f "$bytes / 1048576") MiB" \
    "each way, byte-identical, in $took s ($(calc %.1f "$bytes * 2 / 1048576 / $took") MiB/s both ways);" \
    "$interrupted sessions cut by a drop, $cut of them in the middle of a transfer; no partial file left"
  stop_agent "$label"
}

drop_soak "$DROPS"
transfer_run clean "$AGENT" "$TRANSFERS"
DROPPED=$((TRANSFERS / 10))
((TRANSFERS > 0 && DROPPED == 0)) && DROPPED=1
transfer_run dropping "$SOAK_AGENT" "$DROPPED" -drop-after 100-700
echo "cores: $(nproc); soak build waits / $DIVISOR"
if ((${#FAILED[@]} > 0)); then
  echo "soak: FAILED (${#FAILED[@]}): ${FAILED[0]}"
  exit 1
fi
echo "soak: ok"
