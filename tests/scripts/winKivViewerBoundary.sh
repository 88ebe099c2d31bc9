#!/usr/bin/env bash
# What the player shows where a slide ends under Wine: a show that waits at a slide's end
# (a manual show, or pause end actions) keeps that slide on screen until the next-slide key
# plays the next one, and a show that ends ("stop" or "close") stays on its last slide.
# Arguments: the build folder and the source folder.
set -u
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
source "$src/tests/support/PlayerScript.sh"
cd "$work"

# Packs a show of three slides, red, blue and green, of the given length and repeat mode,
# and starts it; the player's process id in $pid.
play_show() { # exe, slide ms, repeat mode
    write_show "$1" "$2" "$3" "#FF0000" "#0000FF" "#00FF00"
    pack_show "$1"
    start_wine "$1"
    pid=$!
}

# Each row: what, the show's "Main" lines, every slide's further lines.
held_cases=(
    "a manual show|opt_manualshow=1|"
    "pause end actions||UsePersonal=1 Pers_EndAction=pause"
)
for row in "${held_cases[@]}"; do
    IFS='|' read -r what main extra <<<"$row"
    read -ra show_main <<<"$main"
    read -ra slide_extra <<<"$extra"
    play_show held.exe 600 stop
    check "$what: the show starts on slide 1" wait_colour "$red"
    # Slides of 0.6 s: two seconds on one colour means the show waits at the slide's end.
    check "$what: it waits at the end of slide 1 showing slide 1" keeps_colour "$red" 2
    xdotool key Right
    check "$what: Right plays slide 2" wait_colour "$blue"
    check "$what: it waits at the end of slide 2 showing slide 2" keeps_colour "$blue" 2
    xdotool key Escape
    check "$what: Escape ends the player with 0" wait_exit "$pid" 30
done
show_main=()
slide_extra=()

# A "stop" show ends on its last slide and stays there.
play_show stop.exe 500 stop
check "stop: the show reaches its last slide" wait_colour "$green"
check "stop: it stays on its last slide" keeps_colour "$green" 2
xdotool key Escape
check "stop: Escape ends the player with 0" wait_exit "$pid" 30

# A "close" show closes from its last slide: from the last slide on, until the window has
# gone, the screen never shows its first slide again.
play_show close.exe 500 close
check "close: the show reaches its last slide" wait_colour "$green"
seen=()
for _ in $(seq 1 150); do
    kill -0 "$pid" 2>/dev/null || break
    seen+=("$(pixel "$mx" "$my")")
done
check "close: the player ends with 0" wait_exit "$pid" 30
for colour in "${seen[@]}"; do
    if [ "$colour" = "$red" ]; then
        echo "FAILED: close: slide 1 showed after the last slide (${seen[*]})"
        fail=1
        break
    fi
done
[ $fail -eq 0 ] && echo "winKivViewerBoundary: all checks passed"
exit $fail
