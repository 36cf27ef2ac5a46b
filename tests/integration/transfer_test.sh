#!/usr/bin/env bash
# Chat, clipboard and files both ways between the development viewer and an
# agent in embedded mode, through the development relay: the Linux binary
# and, when built, the exe under Wine, on the test's X display (the
# clipboard is checked against the X selection with xclip).
source "$(dirname "$0")/lib.sh"

start_relay || { echo "not ok relay starts"; exit 1; }

# The folder the viewer lists: the order it must come back in is z, A, b.
LSDIR="$WORK/listing"
mkdir -p "$LSDIR/.git" "$LSDIR/z"
for f in Desktop.INI b A; do echo "$f" >"$LSDIR/$f"; done
# A name of its own: under Wine the receive folder is the prefix's, which
# other runs share (the files are removed at the end).
SENT="grande-$$-$RANDOM"
head -c $((5 * 1048576)) /dev/urandom >"$WORK/$SENT.bin"
head -c $((1048576 + 1)) /dev/urandom >"$WORK/baixar.bin"

# agent_path UNIX-PATH: the path as the agent under test names it.
agent_path() {
  if [[ $LABEL == windows ]]; then echo "Z:${1//\//\\}"; else echo "$1"; fi
}
# unix_path AGENT-PATH: back to a path this script can read.
unix_path() {
  if [[ $LABEL == windows ]]; then WINEDEBUG=-all winepath -u "$1" 2>/dev/null; else echo "$1"; fi
}

# stored_whole NAME VIEWER-OUT: the viewer reported NAME stored, and the
# stored file equals the one sent (and is removed again).
stored_whole() {
  local name=$1 out=$2 line dir
  wait_for_line "$out" "^file done ${name//[()]/.} 5242880 bytes in " 30 || return 1
  line=$(grep -m1 -F "file done $name 5242880 bytes in " "$out")
  dir=$(unix_path "$(sed -E 's/^file done .* bytes in (.*) \(.*$/\1/' <<<"$line")")
  echo "stored in $dir"
  cmp "$WORK/$SENT.bin" "$dir/$name" && rm -f "$dir/$name" && { rmdir "$dir" 2>/dev/null; true; }
}

downloaded_whole() {
  wait_for_line "$1" '^download done baixar.bin 1048577 bytes' 30 && cmp "$WORK/baixar.bin" "$WORK/$LABEL-baixado.bin"
}

listed_in_order() {
  wait_for_line "$1" '^f b ' 30 || return 1
  [[ $(grep -E '^(d|f) ' "$1" | cut -d' ' -f2 | tr '\n' ' ') == 'z A b ' ]]
}

x_selection_is() {
  local i
  for ((i = 0; i < 50; i++)); do
    [[ $(timeout 5 xclip -o -selection clipboard 2>/dev/null) == "$1" ]] && return 0
    sleep 0.1
  done
  echo "the X selection holds: $(timeout 5 xclip -o -selection clipboard 2>&1)" >&2
  return 1
}

run_suite() {  # label agent-command...
  LABEL=$1; shift
  export TELLVANE_IDENTITY_FILE="$WORK/$LABEL-identity.json"
  [[ $LABEL == windows ]] && export TELLVANE_IDENTITY_FILE="Z:${WORK//\//\\}\\$LABEL-identity.json"
  # Received files go to Downloads/Lumesdale of this home folder.
  mkdir -p "$WORK/$LABEL-home"
  if ! HOME="$WORK/$LABEL-home" USERPROFILE="$(agent_path "$WORK/$LABEL-home")" start_embedded_agent "$LABEL" "$@" -embedded -relay "$RELAY_URL"; then
    echo "not ok $LABEL: the agent starts in embedded mode"; FAILS=$((FAILS + 1)); return
  fi
  check "$LABEL: the agent registers" wait_for_state pronto 20
  local id code out="$WORK/$LABEL-viewer.out"
  id=$(panel GET /api/status | python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')
  code=$(panel GET /api/status | python3 -c 'import json,sys; print(json.load(sys.stdin)["code"])')

  "$VIEWER" -relay "$RELAY_URL" -id "$id" -code "$code" -timeout 30 \
    wait-admitted chat "olá do técnico" wait-chat \
    send-file "$WORK/$SENT.bin" send-file "$WORK/$SENT.bin" \
    get "$(agent_path "$WORK/baixar.bin")" --out "$WORK/$LABEL-baixado.bin" \
    ls "$(agent_path "$LSDIR")" \
    clipboard "do técnico ✓" sleep 2000 wait-clipboard >"$out" 2>&1 &
  local vpid=$!
  check "$LABEL: the viewer waits for approval" wait_for_state pedido 15
  check "$LABEL: the panel admits it" panel POST /api/approve '{"allow":true}'
  check "$LABEL: the viewer is admitted" wait_for_line "$out" '^screen ' 20
  check "$LABEL: the technician's message reaches the panel" bash -c "
    for i in \$(seq 100); do curl -s -H 'X-Tellvane-Token: $TOKEN' http://$PANEL/api/chat | grep -q 'olá do técnico' && exit 0; sleep 0.1; done; exit 1"
  check "$LABEL: the panel's message is sent" panel POST /api/chat '{"text":"olá do painel"}'
  check "$LABEL: the viewer prints the panel's message" wait_for_line "$out" '^chat olá do painel$' 20

  check "$LABEL: a 5 MiB file is stored whole under its name" stored_whole "$SENT.bin" "$out"
  check "$LABEL: the same name again gets \" (2)\"" stored_whole "$SENT (2).bin" "$out"
  check "$LABEL: a download of 1 MiB + 1 byte arrives whole" downloaded_whole "$out"
  check "$LABEL: the listing comes in folders-first, lower-case order" listed_in_order "$out"
  check "$LABEL: the viewer's clipboard text lands in the X selection" x_selection_is 'do técnico ✓'
  # Without fd 3: the agent's standard input must end when the script closes it.
  printf 'copiado aqui' | xclip -quiet -i -selection clipboard >/dev/null 2>&1 3>&- &
  PIDS+=($!)
  check "$LABEL: a local copy reaches the viewer" wait_for_line "$out" '^clipboard copiado aqui$' 20
  wait "$vpid"; local rc=$?
  check "$LABEL: the viewer finished every command" bash -c "[[ $rc == 0 ]] || { cat '$out'; exit 1; }"
  check "$LABEL: the viewer's own text was not sent back" bash -c "! grep -q '^clipboard do técnico' '$out'"

  exec 3>&-
  check "$LABEL: closing standard input ends the agent with status 0" agent_exits 15
}

run_suite linux "$AGENT"
if [[ -f "$EXE" ]]; then
  run_suite windows "$WINE" "$EXE"
fi
finish
