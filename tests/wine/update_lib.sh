# Shared by the update cycle's Wine scripts (sourced after
# tests/integration/lib.sh and tools/scripts/lib.sh): the two test builds,
# the installed-mode prefix with a server that stays, a throw-away
# authority trusted by the prefix while the script runs, the update server
# on loopback, manifests signed with the tests' key, and the service's and
# the watchdog's state. remove_all removes what a script installed.
OLD_EXE="$WINBIN/Lumesdale-update-old.exe"
NEW_EXE="$WINBIN/Lumesdale-update-new.exe"
ROOT_CERT="$WINBIN/tests/root_cert.exe"
[[ -f "$OLD_EXE" && -f "$NEW_EXE" ]] || { echo "no update test builds"; exit 1; }
[[ -f "$ROOT_CERT" ]] || { echo "no Wine test helpers built"; exit 1; }
PORT="$(sed -n 's/^LUMESDALE_UPDATETEST_PORT:STRING=//p' "$WINBIN/CMakeCache.txt")"
[[ -n "$PORT" ]] || { echo "no update server port configured"; exit 1; }

source "$(dirname "${BASH_SOURCE[0]}")/installed_lib.sh"

# The authority and the server's certificate for localhost, made for this
# run only.
TLS="$WORK/tls"
mkdir -p "$TLS"
{
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$TLS/ca.key" -out "$TLS/ca.pem" \
    -days 1 -subj "/CN=Lumesdale update test authority" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" &&
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$TLS/server.key" -out "$TLS/server.csr" \
    -subj "/CN=localhost" &&
  printf 'subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n' >"$TLS/ext" &&
  openssl x509 -req -in "$TLS/server.csr" -CA "$TLS/ca.pem" -CAkey "$TLS/ca.key" -CAcreateserial \
    -out "$TLS/server.pem" -days 1 -extfile "$TLS/ext" &&
  openssl x509 -in "$TLS/ca.pem" -outform DER -out "$TLS/ca.der"
} >"$WORK/tls.log" 2>&1 || { echo "not ok a test authority is made"; cat "$WORK/tls.log"; exit 1; }

# The tests' manifest key (tests/update/signing.h: its seed), as PKCS #8.
printf '302e020100300506032b657004220420115e01bec42a67d152f226fefe4cca2769b14fd7a063c829205e2c221d836f58' |
  xxd -r -p >"$TLS/sign.der"
openssl pkey -inform DER -in "$TLS/sign.der" -out "$TLS/sign.pem" 2>/dev/null

# publish VERSION FILE: the manifest for FILE at the update base, signed.
WWW="$WORK/www"
BASE="https://localhost:$PORT/remote/update/"
publish() {
  local version=$1 file=$2 url size digest sig
  mkdir -p "$WWW/remote/update"
  cp "$file" "$WWW/remote/update/Lumesdale-$version.exe"
  url="${BASE}Lumesdale-$version.exe"
  size=$(stat -c %s "$file")
  digest=$(sha256sum "$file" | cut -d' ' -f1)
  printf 'morvath-remote-update-v1\n%s\n%s\n%s\n%s' "$version" "$size" "$digest" "$url" >"$WORK/signed"
  sig=$(openssl pkeyutl -sign -inkey "$TLS/sign.pem" -rawin -in "$WORK/signed" | base64 -w0)
  printf '{"version":"%s","sha256":"%s","size":%s,"url":"%s","sig":"%s"}' \
    "$version" "$digest" "$size" "$url" "$sig" >"$WWW/remote/update/windows.json"
}

# The watchdogs of this prefix: the previous executable with the flag.
watchdog_pids() {
  local cmd pid
  for cmd in /proc/[0-9]*/cmdline; do
    pid=${cmd#/proc/}; pid=${pid%/cmdline}
    { tr '\0' ' ' <"$cmd"; } 2>/dev/null | grep -qF -- "$INSTALLED_WIN.old --update-watchdog" || continue
    { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" && echo "$pid"
  done
  return 0
}
end_watchdogs() {
  local pid
  for pid in $(watchdog_pids); do kill "$pid" 2>/dev/null; done
  return 0
}
remove_all() {
  timeout 20 "$WINE" sc stop MorvathRemote >/dev/null 2>&1
  timeout 20 "$WINE" sc delete MorvathRemote >/dev/null 2>&1
  end_watchdogs
  [[ -f "$TLS/ca.der" ]] && timeout 20 "$WINE" "$ROOT_CERT" remove "$(winpath "$TLS/ca.der")" >/dev/null 2>&1
  rm -rf "$INSTALL_DIR" "$DATA_DIR"
  return 0
}
# A server that stays: when the last ordinary program of a prefix ends,
# Wine shuts its services down a moment later, and these builds run no
# helper that would keep one going. A server that an earlier script left
# lingering would not stay, so it goes first.
wineserver -k 2>/dev/null
wineserver -p 2>/dev/null
trap 'remove_all; wineserver -k 2>/dev/null; cleanup' EXIT
remove_all

check "the test authority is trusted in this prefix" timeout 20 "$WINE" "$ROOT_CERT" add "$(winpath "$TLS/ca.der")"
node "$ROOT/tests/wine/update_server.mjs" "$PORT" "$WWW" "$TLS/server.pem" "$TLS/server.key" >"$WORK/server.log" 2>&1 &
PIDS+=($!)
check "the update server listens" wait_for_line "$WORK/server.log" '^escutando$' 10

state() { timeout 20 "$WINE" sc query MorvathRemote 2>/dev/null | tr -d '\r' | sed -n "s/^ *$1 *: *\([0-9]*\).*/\1/p"; }
wait_stopped() {  # SECONDS
  local i
  for ((i = 0; i < $1 * 2; i++)); do [[ "$(state STATE)" == 1 ]] && return 0; sleep 0.5; done
  echo "the service is in state $(state STATE) after $1 s" >&2
  return 1
}
watchdog_runs() { [[ -n "$(watchdog_pids)" ]]; }
wait_no_watchdog() {  # SECONDS
  local i
  for ((i = 0; i < $1 * 2; i++)); do watchdog_runs || return 0; sleep 0.5; done
  echo "the watchdog still runs after $1 s" >&2
  return 1
}
any_there() {
  local f
  for f in "$@"; do [[ -e "$f" ]] && return 0; done
  return 1
}
wait_gone() {  # SECONDS FILE...
  local limit=$1 i; shift
  for ((i = 0; i < limit * 2; i++)); do
    any_there "$@" || return 0
    sleep 0.5
  done
  echo "still there after $limit s:" "$@" >&2
  return 1
}


# install_old: version 1.0.0 installed as the service (not started).
install_old() {
  mkdir -p "$INSTALL_DIR"
  cp "$OLD_EXE" "$INSTALLED"
  timeout 20 "$WINE" sc create MorvathRemote binPath= "\"$INSTALLED_WIN\" --service"
}
