# Shared by the scripts behind ./x. Source it; it sets paths and helpers.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
DEPS_CACHE="${LUMESDALE_DEPS_CACHE:-/var/cache/lumesdale-deps}"
WINE_CACHE="${LUMESDALE_WINE_CACHE:-/var/cache/lumesdale-wine}"
export WINEPREFIX="${WINEPREFIX:-$WINE_CACHE/prefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
# Wine maps Windows file names to the host's through the locale's
# character set: outside a UTF-8 locale names such as "Ábaco" cannot be
# created at all. Scripts that test a language set their own per process.
if [[ "$(LC_ALL=${LC_ALL:-} locale charmap 2>/dev/null)" != "UTF-8" ]]; then
  export LANG=C.UTF-8
  unset LC_ALL LC_CTYPE
fi
WINE="${WINE:-/usr/lib/wine/wine64}"
JOBS="${JOBS:-$(nproc)}"
# Compiler cache hits across clones in different folders.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}"

say() { printf '==> %s\n' "$*" >&2; }
die() { printf 'error: %s\n' "$*" >&2; exit 1; }

# start_xvfb [SCREEN]: an own Xvfb (SCREEN WxHxD, default 1920x1080x24) on
# the first free display from :90 on, once its socket is there. Exports
# DISPLAY, sets XVFB_PID and adds it to PIDS for the caller's exit trap to
# end. False when no display could be started.
start_xvfb() {
  local screen=${1:-1920x1080x24} n pid _
  XVFB_PID=""
  for n in $(seq 90 140); do
    [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]] && continue
    Xvfb ":$n" -noreset -screen 0 "$screen" -nolisten tcp >/dev/null 2>&1 &
    pid=$!
    # The display is ours once its lock names this Xvfb (another one may
    # have taken the number meanwhile) and its socket is up.
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      if [[ -e /tmp/.X11-unix/X$n && "$(tr -d ' \n' <"/tmp/.X$n-lock" 2>/dev/null)" == "$pid" ]]; then
        XVFB_PID=$pid
        PIDS+=("$pid")
        export DISPLAY=":$n"
        return 0
      fi
      sleep 0.05
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  return 1
}

# ensure_wine_prefix DIR: a Wine prefix at DIR, made once per machine and
# kept (making one takes seconds and hundreds of MB). Windows 10, and no
# window manager wait on every close. The installed-mode tests use a prefix
# of their own ($WINE_CACHE/prefix-installed), so a service or key that a
# failing test leaves never reaches the other layers.
ensure_wine_prefix() {
  local dir=$1
  if [[ ! -f "$dir/.lumesdale-ready" ]]; then
    say "creating the Wine prefix $dir"
    mkdir -p "$dir"
    WINEPREFIX="$dir" "$WINE" wineboot --init >/dev/null 2>&1 || true
    WINEPREFIX="$dir" wineserver -w 2>/dev/null || true
    WINEPREFIX="$dir" "$WINE" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || true
    WINEPREFIX="$dir" "$WINE" winecfg -v win10 >/dev/null 2>&1 || true
    WINEPREFIX="$dir" wineserver -w 2>/dev/null || true
    touch "$dir/.lumesdale-ready"
  fi
  # A crash must end the process with its backtrace on standard error: by
  # default Wine's debugger opens a dialog that nobody answers, and the test
  # run would wait for it until its time limit.
  if [[ ! -f "$dir/.lumesdale-no-crash-dialog" ]]; then
    WINEPREFIX="$dir" "$WINE" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1 &&
      touch "$dir/.lumesdale-no-crash-dialog"
  fi
  # The installed-mode prefix: one machine data folder for everyone, as on
  # Windows. Programs started from a shell get ProgramData from the
  # ProfileList (C:\ProgramData), but Wine's CreateEnvironmentBlock, which
  # builds the environment of services and of the helpers they start, sets
  # it from the ProfileList's "Public" (C:\users\Public) after reading the
  # system environment key, so a value there changes nothing. Only the
  # users' own Environment keys come later: .Default's for services (no
  # token), the Wine user's for the helper (its token) and for shell
  # programs. ProgramFiles already agrees everywhere (C:\Program Files).
  # And a helper that opens its panel in the default browser must not
  # start the host's browser through winebrowser: here it opens nothing.
  if [[ "$dir" == "$INSTALLED_WINEPREFIX" && ! -f "$dir/.lumesdale-installed-mode" ]]; then
    local key ok=1
    for key in 'HKU\.Default\Environment' 'HKCU\Environment'; do
      WINEPREFIX="$dir" "$WINE" reg add "$key" /v ProgramData /d 'C:\ProgramData' /f >/dev/null 2>&1 || ok=0
    done
    WINEPREFIX="$dir" "$WINE" reg add 'HKCU\Software\Wine\WineBrowser' /v Browsers /d true /f >/dev/null 2>&1 || ok=0
    ((ok)) && touch "$dir/.lumesdale-installed-mode"
  fi
}
INSTALLED_WINEPREFIX="${LUMESDALE_INSTALLED_WINEPREFIX:-$WINE_CACHE/prefix-installed}"
