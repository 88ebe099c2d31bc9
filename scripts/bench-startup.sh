#!/usr/bin/env bash
# Start-up under Wine: the player with a one-slide show appended, from its process's creation
# to its first frame on screen (the line its log writes then, with the "filelog" switch),
# against the plainest Win32 window program from its process's creation to its first
# WM_PAINT (tests/programs/winHelloWindow.cpp); and the player with the same show and a
# soundtrack against the platform's floor, a program that only makes a window, a Direct3D 9
# device and a playing DirectSound buffer and presents one cleared frame
# (tests/programs/winPlatformFloor.cpp). Ten runs of each, taken in turn; prints the medians,
# "ratio startup_vs_hello_window VALUE" (the hello window's median over the player's) and
# "ratio startup_vs_platform_floor VALUE" (the floor's median over the sounding player's);
# above 1 would mean the player is faster. Run by scripts/bench.sh.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
source "$KIV_ROOT/scripts/services.sh"
runs=${KIV_STARTUP_RUNS:-10}
bash "$KIV_ROOT/scripts/build.sh" target KivViewer.exe winHelloWindow.exe winPlatformFloor.exe \
    winDesktopKeeper.exe >/dev/null
bash "$KIV_ROOT/scripts/build.sh" host kivpack >/dev/null
# The services script is written for shells that go on after a failed command.
kiv_services_start || true
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

convert -size 320x240 xc:'#3060C0' BMP3:slide.bmp
sox -q -n -r 44100 -c 2 -b 16 tone.wav synth 1.0 sine 440 vol 0.3
# A one-slide show packed onto a copy of the player; further "Main" lines and stored files
# after the name.
pack_show() { # exe name without .exe, "Main" lines..., --, files...
    local name=$1 main=() files=(--stored slide.bmp slide.bmp)
    shift
    while [ $# -gt 0 ] && [ "$1" != -- ]; do main+=("$1"); shift; done
    [ $# -gt 0 ] && shift
    for f in "$@"; do files+=(--stored "$f" "$f"); done
    printf '%s\r\n' '[Main]' 'opt_slidescount=1' 'opt_synchpos1=400' 'opt_repeat=close' \
        "opt_exefn=$name.exe" 'opt_scr_full=0' 'opt_scr_width=320' 'opt_scr_height=240' \
        "${main[@]}" '[Slide1]' 'object p: Image' 'ImageName=slide.bmp' 'object k: KeyPoint' \
        'Time=0' 'end' 'end' >"$name.kiv"
    "$KIV_BUILD/host/kivpack" pack --exe "$KIV_BUILD/target/KivViewer.exe" --deflated \
        Project.kiv "$name.kiv" "${files[@]}" "$name.exe" >/dev/null
}
pack_show player
# The same show with a second of tone as its soundtrack.
pack_show sounding opt_usemusic=1 opt_music_count=1 opt_music1=tone.wav opt_lengthlist1=1000 \
    -- tone.wav
cp "$KIV_BUILD/target/winHelloWindow.exe" hello.exe
cp "$KIV_BUILD/target/winPlatformFloor.exe" floor.exe

# The milliseconds from a player's process creation to its first frame, from its log.
first_frame() { # exe name without .exe
    rm -f "$1.log"
    timeout 60 wine "$1.exe" -filelog >/dev/null 2>&1 || true
    local ms
    ms=$(tr -d '\r' <"$1.log" 2>/dev/null |
        sed -n 's/.*First frame shown at \([0-9]*\) ms after process start.*/\1/p' | head -1)
    [ -n "$ms" ] || { echo "startup: $1 logged no first frame" >&2; exit 1; }
    echo "$ms"
}
# The milliseconds a reference program wrote into its file; a run whose program failed a step
# (no device, no sound: a floor that skipped work) is no measure.
written_time() { # exe name without .exe
    rm -f "$1.txt"
    local ms code=0
    timeout 60 wine "$1.exe" "$1.txt" >/dev/null 2>&1 || code=$?
    [ $code -eq 0 ] || { echo "startup: $1 failed (exit code $code)" >&2; exit 1; }
    ms=$(tr -dc '0-9' <"$1.txt" 2>/dev/null || true)
    [ -n "$ms" ] || { echo "startup: $1 wrote no time" >&2; exit 1; }
    echo "$ms"
}
player=()
hello=()
sounding=()
floor=()
for _ in $(seq 1 "$runs"); do
    player+=("$(first_frame player)")
    hello+=("$(written_time hello)")
    sounding+=("$(first_frame sounding)")
    floor+=("$(written_time floor)")
done
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR] = $1} END {
    print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
p=$(median "${player[@]}")
h=$(median "${hello[@]}")
s=$(median "${sounding[@]}")
f=$(median "${floor[@]}")
echo "startup: player ${player[*]} (median $p ms); hello window ${hello[*]} (median $h ms)" >&2
echo "startup: player with a soundtrack ${sounding[*]} (median $s ms); platform floor" \
    "${floor[*]} (median $f ms)" >&2
ratio() { awk -v n="$2" -v d="$3" -v name="$1" 'BEGIN { if (d <= 0) d = 1; printf "ratio %s %.4g\n", name, n / d }'; }
ratio startup_vs_hello_window "$h" "$p"
ratio startup_vs_platform_floor "$f" "$s"
