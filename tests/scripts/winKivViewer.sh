#!/usr/bin/env bash
# The player under Wine: a show of three solid-colour slides appended to a copy of the player
# shows each colour exactly in the middle of the screen, with the surround black; Right,
# Left, End and Home move between the slides; Space pauses and plays on; Escape ends the player with exit code 0; a
# short show that closes at its end ends the player by itself. A copy of the
# player without a show puts up a box captioned "Slideshow Error" and, once it is closed,
# ends with exit code 0. Arguments: the build folder and the source folder.
set -u
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
source "$src/scripts/env.sh"
export DISPLAY=${DISPLAY:-:77}
work=$(mktemp -d)
exec 2>"$work/stderr.txt"
trap 'rm -rf "$work"' EXIT
packer="$build/../host/kivpack"
[ -x "$packer" ] || { echo "FAILED: the host build's kivpack is needed at $packer"; exit 1; }
fail=0
check() { # description, command...
    local what=$1; shift
    if ! "$@"; then echo "FAILED: $what"; fail=1; fi
}
pixel() { # x y: the screen's colour there
    import -window root "$work/shot.png" 2>/dev/null
    convert "$work/shot.png" -format "%[pixel:p{$1,$2}]" info:
}
# Waits up to ten seconds for the middle of the screen to take a colour.
wait_colour() {
    local want=$1
    for _ in $(seq 1 50); do
        [ "$(pixel "$mx" "$my")" = "$want" ] && return 0
        sleep 0.2
    done
    echo "middle is $(pixel "$mx" "$my"), not $want"
    return 1
}

cd "$work"
convert -size 320x240 xc:'#FF0000' BMP3:red.bmp
convert -size 320x240 xc:'#0000FF' BMP3:blue.bmp
convert -size 320x240 xc:'#00FF00' BMP3:green.bmp
slide() { # section, picture
    printf '%s\r\n' "[$1]" 'object p: Image' "ImageName=$2" 'object k: KeyPoint' 'Time=0' \
        'end' 'end'
}
show() { # output, repeat mode, slide length ms
    {
        printf '%s\r\n' '[Main]' 'opt_slidescount=3' "opt_synchpos1=$3" \
            "opt_synchpos2=$(($3 * 2))" "opt_synchpos3=$(($3 * 3))" "opt_repeat=$2" \
            "opt_exefn=$1" 'opt_scr_width=320' 'opt_scr_height=240'
        slide Slide1 red.bmp
        slide Slide2 blue.bmp
        slide Slide3 green.bmp
    } >Project.kiv
    "$packer" pack --exe "$build/KivViewer.exe" --deflated Project.kiv Project.kiv \
        --stored red.bmp red.bmp --stored blue.bmp blue.bmp --stored green.bmp green.bmp \
        "$1" >/dev/null
}
show show.exe stop 60000
show short.exe close 700
show pause.exe repeat 700

screen=$(xdpyinfo 2>/dev/null | awk '/dimensions:/ {print $2}')
mx=$(( ${screen%x*} / 2 )); my=$(( ${screen#*x} / 2 ))
timeout 120 wine show.exe >/dev/null 2>&1 &
pid=$!
check "the first slide is red" wait_colour "srgb(255,0,0)"
check "the surround is black" test "$(pixel 2 2)" = "srgb(0,0,0)"
xdotool key Right
check "Right shows the second slide" wait_colour "srgb(0,0,255)"
xdotool key Left
check "Left goes back to the first" wait_colour "srgb(255,0,0)"
xdotool key End
check "End shows the last slide" wait_colour "srgb(0,255,0)"
xdotool key Home
check "Home goes back to the first" wait_colour "srgb(255,0,0)"
xdotool key Escape
wait $pid
check "Escape ends the player with 0" test $? -eq 0

# Space pauses a show of short slides: the middle keeps its colour; Space again plays on.
timeout 120 wine pause.exe >/dev/null 2>&1 &
pid=$!
check "the short show starts" wait_colour "srgb(255,0,0)"
xdotool key space
sleep 0.5
held=$(pixel "$mx" "$my")
sleep 2
check "Space holds the slide" test "$(pixel "$mx" "$my")" = "$held"
xdotool key space
moved=0
for _ in $(seq 1 50); do
    [ "$(pixel "$mx" "$my")" != "$held" ] && { moved=1; break; }
    sleep 0.1
done
check "Space again plays on" test $moved -eq 1
xdotool key Escape
wait $pid

timeout 60 wine short.exe >/dev/null 2>&1
check "a show that closes at its end ends the player by itself with 0" test $? -eq 0

cp "$build/KivViewer.exe" empty.exe
timeout 120 wine empty.exe >/dev/null 2>&1 &
pid=$!
box=
for _ in $(seq 1 100); do
    box=$(x_search --name '^Slideshow Error$' | head -1)
    [ -n "$box" ] && break
    sleep 0.2
done
check "a player without a show says so in a box" test -n "$box"
[ -n "$box" ] && xdotool key --window "$box" Return 2>/dev/null
wait $pid
check "the player without a show ends with 0" test $? -eq 0
[ $fail -eq 0 ] && echo "winKivViewer: all checks passed"
exit $fail
