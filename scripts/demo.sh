#!/usr/bin/env bash
# The demo: sets the machine up, builds the host tools and the player, writes a demo show made
# by the project's own code (tools/kivdemo), appends it to a copy of the player with kivpack
# and plays it once through under Wine: on your display when DISPLAY works, else on a virtual
# one. It leaves build/demo/demo.png (the title slide) and build/demo/demo-sheet.png, a
# contact sheet of frames taken at set show times (mid-transition among them), each labelled
# with its time.
# Usage: scripts/demo.sh [--no-setup] [--gdi]   (--gdi plays through the software renderer)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
setup=1
player_args=()
while [ $# -gt 0 ]; do
    case "$1" in
    --no-setup) setup=0 ;;
    --gdi) player_args+=(-gdi) ;;
    *) echo "usage: scripts/demo.sh [--no-setup] [--gdi]" >&2; exit 2 ;;
    esac
    shift
done
cd "$KIV_ROOT"
if [ $setup -eq 1 ]; then bash scripts/setup.sh; fi
bash scripts/build.sh host kivdemo kivpack
bash scripts/build.sh target KivViewer
demo="$KIV_BUILD/demo"
source "$KIV_ROOT/scripts/demo-show.sh"
demo_pack "$demo"

# The user's display when it answers, else a virtual one with the test services.
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
    source "$KIV_ROOT/scripts/services.sh"
    set +e; kiv_services_start; set -e
fi
echo "Playing the demo on $DISPLAY (Escape ends it sooner)."
demo_play "$demo" "${player_args[@]}"
echo "Screenshot: $demo/demo.png"
echo "Contact sheet: $demo/demo-sheet.png"
