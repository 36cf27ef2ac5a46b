# Shared by the installed-mode Wine scripts (sourced after
# tests/integration/lib.sh and tools/scripts/lib.sh): their own prefix with
# an X display, and where an installed copy keeps its files.
ensure_wine_prefix "$INSTALLED_WINEPREFIX"
export WINEPREFIX="$INSTALLED_WINEPREFIX"
[[ -n "${DISPLAY:-}" ]] || { start_xvfb || { echo "not ok an X display starts"; exit 1; }; }

C="$WINEPREFIX/drive_c"
INSTALL_DIR="$C/Program Files/Morvath Remote"
INSTALLED="$INSTALL_DIR/Morvath Remote.exe"
UPDATE_DIR="$INSTALL_DIR/atualizacao"
# The one machine data folder: the prefix gives services, their helpers and
# shell programs the same ProgramData (tools/scripts/lib.sh).
DATA_DIR="$C/ProgramData/Morvath Remote"
INSTALLED_WIN='C:\Program Files\Morvath Remote\Morvath Remote.exe'
