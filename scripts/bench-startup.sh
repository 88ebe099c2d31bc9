#!/usr/bin/env bash
# Start-up under Wine: the player with a one-slide show appended, from its process's creation
# to its first frame on screen (the line its log writes then, with the "filelog" switch),
# against the plainest Win32 window program from its process's creation to its first
# WM_PAINT (tests/programs/winHelloWindow.cpp). Ten runs of each, taken in turn; prints the
# medians and "ratio startup_vs_hello_window VALUE", the hello window's median over the
# player's (above 1 would mean the player is faster). Run by scripts/bench.sh.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
source "$KIV_ROOT/scripts/services.sh"
runs=${KIV_STARTUP_RUNS:-10}
bash "$KIV_ROOT/scripts/build.sh" target KivViewer.exe winHelloWindow.exe winDesktopKeeper.exe \
    >/dev/null
bash "$KIV_ROOT/scripts/build.sh" host kivpack >/dev/null
# The services script is written for shells that go on after a failed command.
kiv_services_start || true
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

convert -size 320x240 xc:'#3060C0' BMP3:slide.bmp
printf '%s\r\n' '[Main]' 'opt_slidescount=1' 'opt_synchpos1=400' 'opt_repeat=close' \
    'opt_exefn=player.exe' 'opt_scr_full=0' 'opt_scr_width=320' 'opt_scr_height=240' \
    '[Slide1]' 'object p: Image' 'ImageName=slide.bmp' 'object k: KeyPoint' 'Time=0' 'end' \
    'end' >Project.kiv
"$KIV_BUILD/host/kivpack" pack --exe "$KIV_BUILD/target/KivViewer.exe" --deflated Project.kiv \
    Project.kiv --stored slide.bmp slide.bmp player.exe >/dev/null
cp "$KIV_BUILD/target/winHelloWindow.exe" hello.exe

player=()
hello=()
for _ in $(seq 1 "$runs"); do
    rm -f player.log hello.txt
    timeout 60 wine player.exe -filelog >/dev/null 2>&1 || true
    ms=$(tr -d '\r' <player.log 2>/dev/null |
        sed -n 's/.*First frame shown at \([0-9]*\) ms after process start.*/\1/p' | head -1)
    [ -n "$ms" ] || { echo "startup: the player logged no first frame" >&2; exit 1; }
    player+=("$ms")
    timeout 60 wine hello.exe hello.txt >/dev/null 2>&1 || true
    ms=$(tr -dc '0-9' <hello.txt 2>/dev/null || true)
    [ -n "$ms" ] || { echo "startup: the hello window wrote no time" >&2; exit 1; }
    hello+=("$ms")
done
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {
    print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
p=$(median "${player[@]}")
h=$(median "${hello[@]}")
echo "startup: player ${player[*]} (median $p ms); hello window ${hello[*]} (median $h ms)" >&2
awk -v h="$h" -v p="$p" 'BEGIN { if (p <= 0) p = 1; printf "ratio startup_vs_hello_window %.4g\n", h / p }'
