# Shared by the scripts behind ./x. Source it; it sets paths and helpers.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
DEPS_CACHE="${LUMESDALE_DEPS_CACHE:-/var/cache/lumesdale-deps}"
WINE_CACHE="${LUMESDALE_WINE_CACHE:-/var/cache/lumesdale-wine}"
export WINEPREFIX="${WINEPREFIX:-$WINE_CACHE/prefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
WINE="${WINE:-/usr/lib/wine/wine64}"
JOBS="${JOBS:-$(nproc)}"
# Compiler cache hits across clones in different folders.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$ROOT}"

say() { printf '==> %s\n' "$*" >&2; }
die() { printf 'error: %s\n' "$*" >&2; exit 1; }
