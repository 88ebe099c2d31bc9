#!/usr/bin/env bash
# The demo: sets the machine up, builds the host tools and the player, writes a demo show made
# by the project's own code (tools/kivdemo), appends it to a copy of the player with kivpack
# and plays it under Wine: on your display when DISPLAY works, else on a virtual one. A
# screenshot of the playing show is left in build/demo/demo.png.
# Usage: scripts/demo.sh [--no-setup] [SECONDS]   (the demo plays SECONDS, default 12)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
setup=1
if [ "${1:-}" = "--no-setup" ]; then setup=0; shift; fi
seconds=${1:-12}
cd "$KIV_ROOT"
if [ $setup -eq 1 ]; then bash scripts/setup.sh; fi
bash scripts/build.sh host kivdemo kivpack
bash scripts/build.sh target KivViewer
demo="$KIV_BUILD/demo"
rm -rf "$demo/show"
mkdir -p "$demo/show"
"$KIV_BUILD/host/kivdemo" "$demo/show" >/dev/null
args=()
for f in "$demo/show"/*; do
    name=$(basename "$f")
    case "$name" in
    Project.kiv) args+=(--deflated "$name" "$f") ;;
    *) args+=(--stored "$name" "$f") ;;
    esac
done
"$KIV_BUILD/host/kivpack" pack --exe "$KIV_BUILD/target/KivViewer.exe" "${args[@]}" \
    "$demo/KivDemo.exe" >/dev/null

# The user's display when it answers, else a virtual one with the test services.
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
    source "$KIV_ROOT/scripts/services.sh"
    set +e; kiv_services_start; set -e
fi
echo "Playing the demo on $DISPLAY for $seconds s (Escape ends it sooner)."
wine "$demo/KivDemo.exe" >/dev/null 2>&1 &
pid=$!
sleep $(( seconds > 6 ? 6 : seconds ))
import -window root "$demo/demo.png" || true
sleep $(( seconds > 6 ? seconds - 6 : 0 ))
if kill -0 $pid 2>/dev/null; then
    window=$(xdotool search --name '^Player demo$' 2>/dev/null | head -1 || true)
    if [ -n "$window" ]; then xdotool key --window "$window" Escape || true; fi
    for _ in $(seq 1 50); do kill -0 $pid 2>/dev/null || break; sleep 0.2; done
    kill $pid 2>/dev/null || true
fi
wait $pid 2>/dev/null || true
echo "Screenshot: $demo/demo.png"
