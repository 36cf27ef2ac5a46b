#!/usr/bin/env bash
# Browser tests of the panel page: Debian's chromium driven by playwright-core.
#   tests/browser/run.sh
#       the page served by the test double of the panel API (every test)
#   LUMESDALE_AGENT=build/linux/lumesdale tests/browser/run.sh
#       starts that agent in embedded mode on a free loopback port with its own
#       token and identity file, runs the tests that need no scripted state
#       against its real panel, then ends it by closing its standard input
#   PANEL_URL='http://127.0.0.1:PORT/#k=TOKEN' tests/browser/run.sh
#       the same tests against an agent that is already running
# Screenshots go to build/browser-artifacts/. Prints "ok"/"not ok" lines and
# a closing "N passed, N failed"; exits non-zero on any failure.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

missing=()
command -v chromium >/dev/null 2>&1 || missing+=(chromium chromium-driver)
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
if ((${#missing[@]})); then
  echo "installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

cd "$here"
npm ci --no-audit --no-fund --loglevel=error >/dev/null

if [[ -z "${LUMESDALE_AGENT:-}" ]]; then
  exec node panel_test.mjs
fi

work="$(mktemp -d)"
agent_pid=""
finish() {
  exec 3>&- 2>/dev/null || true  # end of standard input: the agent quits
  if [[ -n "$agent_pid" ]]; then
    for _ in $(seq 1 100); do kill -0 "$agent_pid" 2>/dev/null || break; sleep 0.1; done
    kill "$agent_pid" 2>/dev/null || true
    wait "$agent_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap finish EXIT

token="$(od -An -N24 -tx1 /dev/urandom | tr -d ' \n')"
mkfifo "$work/stdin"
exec 3<>"$work/stdin"
TELLVANE_CONTROL_TOKEN="$token" TELLVANE_IDENTITY_FILE="$work/identity.json" \
  "$LUMESDALE_AGENT" --embedded <"$work/stdin" >"$work/stdout" 2>"$work/stderr" &
agent_pid=$!

listen=""
for _ in $(seq 1 200); do
  listen="$(sed -n 's/^TELLVANE_LISTEN //p' "$work/stdout" | head -n 1)"
  [[ -n "$listen" ]] && break
  kill -0 "$agent_pid" 2>/dev/null || break
  sleep 0.1
done
if [[ -z "$listen" ]]; then
  echo "not ok - the agent did not report its panel address"
  sed 's/^/  # /' "$work/stderr" | tail -n 20
  echo "0 passed, 1 failed"
  exit 1
fi

rc=0
PANEL_URL="http://$listen/#k=$token" node panel_test.mjs || rc=$?
exit "$rc"
