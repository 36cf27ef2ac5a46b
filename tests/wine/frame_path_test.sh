#!/usr/bin/env bash
# The exe's frames under Wine on an idle screen of its own Xvfb, through the
# development relay to a viewer: a line two pixels tall, thinner than the
# capture's probe can be sure to see at once, still reaches the viewer
# within the full-copy period (1.9 s; the bound allows a tick, the trip and
# a loaded machine), and a change of the whole screen is in the very next
# frame, well before any periodic copy could have brought it.
source "$(dirname "$0")/../integration/lib.sh"
source "$ROOT/tools/scripts/lib.sh"
[[ -f "$EXE" ]] || { echo "no exe built"; exit 1; }
[[ -x "$RELAY" && -x "$VIEWER" ]] || { echo "no relay or viewer built"; exit 1; }
command -v xsetroot >/dev/null && command -v convert >/dev/null || { echo "xsetroot or imagemagick missing"; exit 1; }
start_xvfb 1920x1080x24 || { echo "Xvfb did not start"; exit 1; }

BACK='#305070'
LINE_ROW=600
# An 8 × 1080 bitmap with rows LINE_ROW and LINE_ROW + 1 set: as the root's
# tile, a full-width line two pixels tall on the background colour.
python3 - "$WORK/line.xbm" "$LINE_ROW" <<'EOF'
import sys
path, row = sys.argv[1], int(sys.argv[2])
bits = ["0xff" if y in (row, row + 1) else "0x00" for y in range(1080)]
with open(path, "w") as f:
    f.write("#define line_width 8\n#define line_height 1080\nstatic unsigned char line_bits[] = {\n")
    f.write(",".join(bits) + "};\n")
EOF
xsetroot -solid "$BACK"

export TELLVANE_IDENTITY_FILE="$(winpath "$WORK/identity.json")"
start_relay || { echo "relay did not start"; exit 1; }
check "the exe starts embedded" start_embedded_agent exe "$WINE" "$EXE" -embedded -relay "$RELAY_URL"
check "the exe registers" wait_for_state pronto 30
STATUS=$(panel GET /api/status)
ID=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["id"])' "$STATUS")
CODE=$(python3 -c 'import json,sys; print(json.loads(sys.argv[1])["code"])' "$STATUS")

# Each screenshot is the next frame the viewer receives. The watches take
# whatever else comes while the exe settles (once a first frame a few
# levels off the background was followed by one of the still screen), and
# past the second of full copies after the first capture the exe probes;
# each paint waits for its watch to end.
stdbuf -oL "$VIEWER" -relay "$RELAY_URL" -id "$ID" -code "$CODE" -timeout 30 \
  screenshot "$WORK/first.jpg" watch 3 screenshot "$WORK/line.jpg" watch 1 screenshot "$WORK/full.jpg" \
  >"$WORK/viewer.out" 2>"$WORK/viewer.err" &
PIDS+=($!)
check "the viewer asks for access" wait_for_state pedido 20
check "the viewer is approved" panel POST /api/approve '{"allow":true}'
check "the first frame arrives" wait_for_line "$WORK/viewer.out" "^screenshot $WORK/first.jpg" 30

now_ms() { date +%s%3N; }
# watches N: true once the viewer has ended N watches.
watches() { (( $(grep -c '^watch frames' "$WORK/viewer.out") >= $1 )); }
# Waits for the viewer's Nth watch to end, paints with `xsetroot ARGS`, then
# waits for its next screenshot FILE; prints the milliseconds from the paint
# to its arrival.
paint_and_time() {
  local n=$1 file=$2 t0 t1 i; shift 2
  for ((i = 0; i < 200; i++)); do watches "$n" && break; sleep 0.05; done
  watches "$n" || { echo "the viewer's watch did not end: $(cat "$WORK/viewer.err")"; return 1; }
  t0=$(now_ms)
  xsetroot "$@"
  wait_for_line "$WORK/viewer.out" "^screenshot $file" 30 >/dev/null || { echo "no frame: $(cat "$WORK/viewer.err")"; return 1; }
  t1=$(now_ms)
  echo $((t1 - t0))
}
# mean_red FILE GEOMETRY: the red channel's mean (0 to 1) over that region.
mean_red() { convert "$1" -crop "$2" +repage -format '%[fx:mean.r]' info:; }
above() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a > b) }'; }

LINE_MS=$(paint_and_time 1 "$WORK/line.jpg" -bitmap "$WORK/line.xbm" -fg '#F0E010' -bg "$BACK") || LINE_MS=""
echo "# the line reached the viewer after ${LINE_MS:-?} ms"
line_shown() {
  local on off
  on=$(mean_red "$WORK/line.jpg" "1920x2+0+$LINE_ROW")
  off=$(mean_red "$WORK/line.jpg" "1920x2+0+$((LINE_ROW - 8))")
  above "$on" 0.7 && ! above "$off" 0.35 || { echo "line rows red $on, rows above $off" >&2; return 1; }
}
check "the two-pixel line is in the next frame" line_shown
check "the line arrives within the full-copy period, a tick and the trip (3 s)" \
  test -n "$LINE_MS" -a "${LINE_MS:-99999}" -le 3000

FULL_MS=$(paint_and_time 2 "$WORK/full.jpg" -solid '#E02040') || FULL_MS=""
echo "# the full-screen change reached the viewer after ${FULL_MS:-?} ms"
full_shown() {
  local top bottom
  top=$(mean_red "$WORK/full.jpg" "1920x16+0+0")
  bottom=$(mean_red "$WORK/full.jpg" "1920x16+0+1064")
  above "$top" 0.7 && above "$bottom" 0.7 || { echo "top red $top, bottom red $bottom" >&2; return 1; }
}
check "the whole change is in the first frame after it" full_shown
# Two ticks are 132 ms; under a second leaves room for Wine and a loaded
# machine yet is well inside the period, so the probe caught it.
check "the full-screen change arrives within a second" test -n "$FULL_MS" -a "${FULL_MS:-99999}" -le 1000

exec 3>&-
check "the exe quits when its input ends" agent_exits 20
finish
