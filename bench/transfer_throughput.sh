#!/usr/bin/env bash
# File transfer throughput through the development relay on loopback:
# upload (viewer → agent, send-file) and download (agent → viewer, get) of a
# 256 MiB file, against raw loopback TCP measured in the same run.
#   TRANSFER_MIB=N   file size (default 256)
# Not part of the test run; prints one line per figure.
source "$(dirname "$0")/../tests/integration/lib.sh"
source "$(dirname "$0")/../tools/scripts/lib.sh"
mib="${TRANSFER_MIB:-256}"

start_xvfb 1280x720x24 || die "Xvfb did not start"

head -c $((mib << 20)) /dev/urandom >"$WORK/payload.bin"

# Raw loopback TCP: one connection, the same number of bytes.
raw=$(python3 - "$WORK/payload.bin" <<'PY'
import socket, sys, threading, time
data = open(sys.argv[1], 'rb').read()
srv = socket.socket(); srv.bind(('127.0.0.1', 0)); srv.listen(1)
def sink():
    c, _ = srv.accept()
    while c.recv(1 << 20): pass
t = threading.Thread(target=sink); t.start()
s = socket.create_connection(srv.getsockname())
start = time.monotonic(); s.sendall(data); s.shutdown(socket.SHUT_WR); t.join()
print('%.0f' % (len(data) / (1 << 20) / (time.monotonic() - start)))
PY
)
echo "raw loopback TCP: $raw MiB/s"

start_relay
export HOME="$WORK/home"
mkdir -p "$HOME"
export TELLVANE_IDENTITY_FILE="$WORK/identity.json"
start_embedded_agent bench "$AGENT" -embedded -relay "$RELAY_URL"
wait_for_state pronto 20
ID=$(panel GET /api/status | python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')
CODE=$(panel GET /api/status | python3 -c 'import json,sys; print(json.load(sys.stdin)["code"])')

timed_viewer() {  # prints seconds taken by one approved viewer session
  "$VIEWER" -relay "$RELAY_URL" -id "$ID" -code "$CODE" -timeout 300 "$@" >"$WORK/viewer.out" 2>&1 &
  local vpid=$!
  wait_for_state pedido 15 >/dev/null
  local t0; t0=$(date +%s%N)
  panel POST /api/approve '{"allow":true}'
  wait "$vpid" || { cat "$WORK/viewer.out" >&2; return 1; }
  python3 -c "import sys; print((int(sys.argv[1]) - int(sys.argv[2])) / 1e9)" "$(date +%s%N)" "$t0"
  wait_for_state pronto 15 >/dev/null
}

up=$(timed_viewer send-file "$WORK/payload.bin")
received=$(ls "$HOME/Downloads/Lumesdale/"payload*.bin | head -1)
cmp -s "$WORK/payload.bin" "$received" || echo "upload: received file differs" >&2
python3 -c "import sys; print('upload (send-file): %.0f MiB/s' % (float(sys.argv[1]) / float(sys.argv[2])))" "$mib" "$up"

down=$(timed_viewer get "$received" --out "$WORK/back.bin")
cmp -s "$WORK/payload.bin" "$WORK/back.bin" || echo "download: file differs" >&2
python3 -c "import sys; print('download (get): %.0f MiB/s' % (float(sys.argv[1]) / float(sys.argv[2])))" "$mib" "$down"
echo "cores: $(nproc)"
exec 3>&-
agent_exits 15 >/dev/null
