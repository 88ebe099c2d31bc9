#!/usr/bin/env bash
# One slide drawn by each renderer: a show of one picture (a colour ramp with sharp
# quadrants) appended to a copy of the player is shown once with the switch "-gdi" (the
# software drawer) and once with Direct3D; the two screens agree within 8 per channel except
# at the picture's edges, and the log names the drawer that drew. With Direct3D switched off
# in Wine the player still shows the slide through the software drawer. A show of short
# slides joined by transitions of every class plays to its end and closes by itself, through
# Direct3D and without it, with no error box. Arguments: the build folder and the source
# folder.
set -u
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
source "$src/tests/support/PlayerScript.sh"
shot() { import -window root "$1" 2>/dev/null; }
cd "$work"
# Sharp quadrants over a ramp: large flat areas to compare, edges inside to skip.
convert -size 320x240 gradient:'#202020-#E0E0E0' \
    \( -size 160x120 xc:'#C03020' \) -geometry +0+0 -composite \
    \( -size 160x120 xc:'#2040C0' \) -geometry +160+120 -composite BMP3:pic.bmp
{
    printf '%s\r\n' '[Main]' 'opt_slidescount=1' 'opt_synchpos1=60000' 'opt_repeat=stop' \
        'opt_exefn=show.exe' 'opt_scr_width=320' 'opt_scr_height=240'
    printf '%s\r\n' '[Slide1]' 'object p: Image' 'ImageName=pic.bmp' 'object k: KeyPoint' \
        'Time=0' 'end' 'end'
} >Project.kiv
"$packer" pack --exe "$build/KivViewer.exe" --deflated Project.kiv Project.kiv \
    --stored pic.bmp pic.bmp show.exe >/dev/null

# Runs the show with the given switches until the middle shows the picture's red quadrant's
# neighbour (the ramp), shoots the screen into $1, ends the player.
run() { # shot, switches...
    local out=$1; shift
    rm -f show.log
    timeout 120 wine show.exe "$@" >/dev/null 2>&1 &
    local pid=$! seen=0
    for _ in $(seq 1 60); do
        sleep 0.25
        shot "$work/probe.png"
        local c
        c=$(convert "$work/probe.png" -format "%[pixel:p{$((mx - 80)),$((my - 60))}]" info:)
        [ "$c" = "srgb(192,48,32)" ] && { seen=1; break; }
    done
    sleep 0.5
    shot "$out"
    xdotool key Escape
    # Ending the player is other scripts' concern; here it only must not outlive its run.
    if ! wait_exit $pid 15; then
        kill $pid 2>/dev/null
        wait $pid 2>/dev/null
    fi
    return $((1 - seen))
}
check "the software drawer shows the slide" run gdi.png -gdi -filelog
cp show.log gdi.log 2>/dev/null
check "the log names the software drawer" grep -qa "software drawer draws" gdi.log
check "the Direct3D drawer shows the slide" run d3d.png -filelog
cp show.log d3d.log 2>/dev/null
check "the log names the accelerated drawer" grep -qa "accelerated drawer draws" d3d.log

# The show's 320 x 240 fills the screen at the larger whole scale that fits, centred.
read -r pw ph < <(awk -v w="$sw" -v h="$sh" 'BEGIN { s = w / 320; if (h / 240 < s) s = h / 240;
    printf "%d %d\n", 320 * s, 240 * s }')
x0=$(( (sw - pw) / 2 )); y0=$(( (sh - ph) / 2 ))
qw=$((pw / 2)); qh=$((ph / 2))
# Compares a rectangle of both screens: the largest difference of any channel at most 8.
compare_area() { # x y w h
    convert gdi.png -crop "$3x$4+$1+$2" +repage a.png
    convert d3d.png -crop "$3x$4+$1+$2" +repage b.png
    local worst
    worst=$(convert a.png b.png -compose difference -composite -separate \
        -format "%[fx:maxima*255]\n" info: | sort -n | tail -1)
    awk -v w="$worst" 'BEGIN { exit !(w <= 8) }' || { echo "difference $worst in $*"; return 1; }
}
# Each quadrant without the pixels next to its edges (filtered on one renderer only).
e=4
check "the top-left quadrant agrees" compare_area $((x0 + e)) $((y0 + e)) $((qw - 2 * e)) $((qh - 2 * e))
check "the top-right ramp agrees" compare_area $((x0 + qw + e)) $((y0 + e)) $((qw - 2 * e)) $((qh - 2 * e))
check "the bottom-left ramp agrees" compare_area $((x0 + e)) $((y0 + qh + e)) $((qw - 2 * e)) $((qh - 2 * e))
check "the bottom-right quadrant agrees" \
    compare_area $((x0 + qw + e)) $((y0 + qh + e)) $((qw - 2 * e)) $((qh - 2 * e))
if [ "$y0" -gt $((2 * e)) ]; then
    check "the bands above agree" compare_area 0 0 "$sw" $((y0 - e))
fi
if [ "$x0" -gt $((2 * e)) ]; then
    check "the bands beside agree" compare_area 0 0 $((x0 - e)) "$sh"
fi

# No Direct3D in Wine: the software drawer takes over at once.
export WINEDLLOVERRIDES="d3d9=d"
check "without Direct3D the slide still shows" run none.png -filelog
unset WINEDLLOVERRIDES
cp show.log none.log 2>/dev/null
check "without Direct3D the software drawer draws" grep -qa "software drawer draws" none.log
# Eight slides of 600 ms joined by 400 ms transitions chosen from classes 1 to 17; the show
# closes at its end.
for c in FF0000 00FF00 0000FF FFFF00; do convert -size 320x240 xc:"#$c" BMP3:"s$c.bmp"; done
{
    printf '%s\r\n' '[Main]' 'opt_slidescount=8' 'opt_repeat=close' 'opt_exefn=fx.exe' \
        'opt_scr_width=320' 'opt_scr_height=240' 'opt_fx_enable=1' 'opt_fx_time=400' \
        'opt_fx_smoothline=20'
    for n in $(seq 1 8); do printf 'opt_synchpos%d=%d\r\n' "$n" $((n * 600)); done
    for n in $(seq 2 18); do printf 'opt_fx_eff%d=1234\r\n' "$n"; done
    n=0
    for c in FF0000 00FF00 0000FF FFFF00 FF0000 00FF00 0000FF FFFF00; do
        n=$((n + 1))
        printf '%s\r\n' "[Slide$n]" 'object p: Image' "ImageName=s$c.bmp" 'object k: KeyPoint' \
            'Time=0' 'end' 'end'
    done
} >Project.kiv
"$packer" pack --exe "$build/KivViewer.exe" --deflated Project.kiv Project.kiv \
    --stored sFF0000.bmp sFF0000.bmp --stored s00FF00.bmp s00FF00.bmp \
    --stored s0000FF.bmp s0000FF.bmp --stored sFFFF00.bmp sFFFF00.bmp fx.exe >/dev/null
plays_to_end() { # what
    timeout 120 wine fx.exe >/dev/null 2>&1 &
    local pid=$! box= code
    for _ in $(seq 1 150); do
        kill -0 $pid 2>/dev/null || break
        box=$(x_search --name 'Application Error|Slideshow Error' | head -1)
        [ -n "$box" ] && break
        sleep 0.2
    done
    if [ -n "$box" ]; then
        echo "an error box came up $1"
        xdotool key --window "$box" Return 2>/dev/null
    fi
    wait_exit $pid 60
    code=$?
    [ -z "$box" ] && [ "$code" -eq 0 ] || { echo "exit $code $1"; return 1; }
}
check "the transitions show plays to its end through Direct3D" plays_to_end "with Direct3D"
export WINEDLLOVERRIDES="d3d9=d"
check "the transitions show plays to its end without Direct3D" plays_to_end "without Direct3D"
unset WINEDLLOVERRIDES
[ $fail -eq 0 ] && echo "winKivRenderers: all checks passed"
exit $fail
