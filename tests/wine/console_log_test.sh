#!/usr/bin/env bash
# Log lines of the exe under Wine: to a pipe or a file they are the UTF-8
# bytes that scripts and controlling programs read; started from a console
# (the exe attaches to its parent's), they are text that the console shows
# as written, accents included, whatever its code page.
source "$(dirname "$0")/../integration/lib.sh"
[[ -f "$EXE" ]] || { echo "no exe built"; exit 1; }
CONSOLE_HOST="$WINBIN/tests/console_host.exe"
[[ -f "$CONSOLE_HOST" ]] || { echo "no Wine test helpers built"; exit 1; }

export TELLVANE_IDENTITY_FILE="$(winpath "$WORK/identity.json")"

# A relay address that the start refuses: one fatal line with an accent.
REFUSED=(-no-browser -relay ws://example.com:9/remote)
LINE='^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} use wss:// para conexão pela internet'

to_file() { timeout 60 "$WINE" "$EXE" "${REFUSED[@]}" >/dev/null 2>"$WORK/file.err"; }
to_pipe() { timeout 60 "$WINE" "$EXE" "${REFUSED[@]}" 2>&1 >/dev/null | cat >"$WORK/pipe.err"; }
from_console() { timeout 60 "$WINE" "$CONSOLE_HOST" "$(winpath "$EXE")" "${REFUSED[@]}" >"$WORK/screen.txt"; }

exits_with() {  # STATUS COMMAND...
  local want=$1 rc
  shift
  "$@"
  rc=$?
  [[ $rc == "$want" ]] || { echo "exit status $rc, not $want" >&2; return 1; }
}
utf8_line() {  # FILE: the fatal line in UTF-8, and no UTF-16 anywhere
  if grep -aqE "$LINE" "$1" && ! grep -qaP '\x00' "$1"; then return 0; fi
  echo "$1:" >&2
  od -c "$1" | head -n 8 >&2
  return 1
}
on_screen() {  # the console's text, read back from its screen by the helper
  grep -qE "$LINE\$" "$WORK/screen.txt" && return 0
  echo "the console shows:" >&2
  cat "$WORK/screen.txt" >&2
  return 1
}

check "to a file: status 1" exits_with 1 to_file
check "to a file: the line's UTF-8 bytes" utf8_line "$WORK/file.err"
check "to a pipe: status 1" exits_with 1 to_pipe  # pipefail: the exe's status
check "to a pipe: the line's UTF-8 bytes" utf8_line "$WORK/pipe.err"
check "from a console: status 1" exits_with 1 from_console
check "from a console: the line reads as written" on_screen
finish
