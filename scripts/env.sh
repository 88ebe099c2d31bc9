# Shared settings of the project's scripts (sourced, not run).
KIV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export KIV_CACHE=${KIV_CACHE:-/var/cache/kivplayer}
export WINEPREFIX=${WINEPREFIX:-$KIV_CACHE/wineprefix}
export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG:--all}
KIV_BUILD=${KIV_BUILD:-$KIV_ROOT/build}
KIV_JOBS=${KIV_JOBS:-$(nproc)}
# Compiler cache: paths below the folder that holds the clones hash as relative ones.
export CCACHE_DIR=${CCACHE_DIR:-$KIV_CACHE/ccache}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$KIV_ROOT")}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-8G}
source "$KIV_ROOT/scripts/xwindows.sh"
