#!/usr/bin/env bash
# Browser tests of the panel page: Debian's chromium driven by playwright-core.
#   tests/browser/run.sh
#       the page served by the test double of the panel API (every test)
#   LUMESDALE_AGENT=build/linux/lumesdale tests/browser/run.sh
#       the Linux agent in embedded mode with the development relay and
#       viewer, started and ended by the tests themselves (panel_test.mjs):
#       every agent state, approval, chat, copy, stale and closed screens
#   LUMESDALE_AGENT_EXE=build/windows/Lumesdale.exe tests/browser/run.sh
#       the exe under wine64 the same way, for status rendering and approval;
#       then the install button end to end (install_test.mjs) with the
#       Lumesdale-servicetest.exe beside it, in the installed-mode prefix
#       (LUMESDALE_INSTALLED_WINEPREFIX)
#   PANEL_URL='http://127.0.0.1:PORT/#k=TOKEN' tests/browser/run.sh
#       the tests that need no particular state, against an agent that is
#       already running
# The agent and the exe need an X display: the caller's DISPLAY, or an Xvfb
# started here for the run. Screenshots (and the programs' logs) go to
# build/browser-artifacts/. Prints "ok"/"not ok" lines and a closing
# "N passed, N failed"; exits non-zero on any failure.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
source "$root/tools/scripts/lib.sh"

missing=()
command -v chromium >/dev/null 2>&1 || missing+=(chromium chromium-driver)
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [[ -n "${LUMESDALE_AGENT:-}${LUMESDALE_AGENT_EXE:-}" && -z "${DISPLAY:-}" ]]; then
  command -v Xvfb >/dev/null 2>&1 || missing+=(xvfb)
fi
if ((${#missing[@]})); then
  echo "installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

cd "$here"
npm ci --no-audit --no-fund --loglevel=error >/dev/null

# Relative program paths are the caller's, taken from the checkout's root
# when they do not resolve from here.
absolute() {
  local p=$1
  [[ -z "$p" || "$p" == /* ]] && { echo "$p"; return; }
  if [[ -e "$OLDPWD/$p" ]]; then echo "$OLDPWD/$p"; else echo "$root/$p"; fi
}
[[ -n "${LUMESDALE_AGENT:-}" ]] && export LUMESDALE_AGENT="$(absolute "$LUMESDALE_AGENT")"
[[ -n "${LUMESDALE_AGENT_EXE:-}" ]] && export LUMESDALE_AGENT_EXE="$(absolute "$LUMESDALE_AGENT_EXE")"

XVFB_PID=""
finish() {
  if [[ -n "$XVFB_PID" ]]; then
    kill "$XVFB_PID" 2>/dev/null || true
    wait "$XVFB_PID" 2>/dev/null || true
  fi
}
trap finish EXIT

if [[ -n "${LUMESDALE_AGENT:-}${LUMESDALE_AGENT_EXE:-}" && -z "${DISPLAY:-}" ]]; then
  if ! start_xvfb; then
    echo "not ok - no X display for the agent"
    echo "0 passed, 1 failed"
    exit 1
  fi
fi

rc=0
node panel_test.mjs || rc=$?
# The exe's install button, in the installed-mode tests' own prefix.
if [[ -n "${LUMESDALE_AGENT_EXE:-}" ]]; then
  winbin="$(dirname "$LUMESDALE_AGENT_EXE")"
  if [[ -f "$winbin/Lumesdale-servicetest.exe" && -f "$winbin/tests/fake_edge.exe" ]]; then
    ensure_wine_prefix "$INSTALLED_WINEPREFIX"
    WINE="$WINE" LUMESDALE_INSTALLED_WINEPREFIX="$INSTALLED_WINEPREFIX" node install_test.mjs || rc=$?
  else
    echo "not ok - the install test needs Lumesdale-servicetest.exe and tests/fake_edge.exe beside the exe"
    rc=1
  fi
fi
exit "$rc"
