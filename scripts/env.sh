# Shared settings of the project's scripts (sourced, not run).
KIV_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export KIV_CACHE=${KIV_CACHE:-/var/cache/kivplayer}
export WINEPREFIX=${WINEPREFIX:-$KIV_CACHE/wineprefix}
export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG:--all}
KIV_BUILD=${KIV_BUILD:-$KIV_ROOT/build}
KIV_JOBS=${KIV_JOBS:-$(nproc)}
