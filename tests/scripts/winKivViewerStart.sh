#!/usr/bin/env bash
# How the player starts under Wine: a show that is missing or damaged puts up a box captioned
# "Slideshow Error" whose text names the fault and the quoted path, and the player ends with
# 0 once it is closed; a copy named ".scr" plays only with "/s", full screen with the pointer
# hidden, once (a second start ends by itself) and ends on any key or a mouse move; a
# windowed show's window is placed and sized as the show and the switches say. Arguments:
# the build folder and the source folder.
set -u
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
source "$src/tests/support/PlayerScript.sh"
source "$src/tests/support/DialogDrive.sh"
cd "$work"
write_show good.exe 60000 stop "#FF0000"
pack_show good.exe
win() { winepath -w "$work/$1" 2>/dev/null; }

# Damaged copies: the container's recorded place changed without leave, its recorded place
# unreadable (with leave to move), and the container cut short.
"$packer" pack --exe "$build/KivViewer.exe" --strucpos 12 --allowmodify 0 \
    --deflated Project.kiv Project.kiv --stored slide1.bmp slide1.bmp moved.exe >/dev/null
"$packer" pack --exe "$build/KivViewer.exe" --strucpos 99999999999999999999 --allowmodify 1 \
    --deflated Project.kiv Project.kiv --stored slide1.bmp slide1.bmp unreadable.exe >/dev/null
head -c -40 good.exe >cut.exe
cp "$build/KivViewer.exe" empty.exe
# Each row: the program, its arguments, then the box's text before the quoted path (the
# container reader's own words when it has them), and the path the box names.
error_cases=(
    "empty.exe||Can\`t Load Executable|$(win empty.exe)"
    "moved.exe||Slide-show File Modified|$(win moved.exe)"
    "unreadable.exe||Slide-show File Damaged|$(win unreadable.exe)"
    "good.exe|-exename missing.exe|Slideshow File not Found|$(win missing.exe)"
    "good.exe|-filename missing.kiv|Can\`t Load .kiv File|$(win missing.kiv)"
)
for row in "${error_cases[@]}"; do
    IFS='|' read -r program args text path <<<"$row"
    read -ra argv <<<"$args"
    start_wine "$program" "${argv[@]}"
    pid=$!
    got=$(probe box "Slideshow Error" 30000)
    want="text $text\\r\"$path\""
    check "$program $args: the box reads '$want' (got '$got')" test "$got" = "$want"
    check "$program $args: the player ends with 0 once the box is closed" wait_exit "$pid" 30
done
# A container cut short: whatever the fault is called, a box and a clean end.
start_wine cut.exe
pid=$!
got=$(probe box "Slideshow Error" 30000)
check "cut.exe: a box names the file (got '$got')" \
    bash -c "[[ \"\$1\" == text*'\\r\"'\"\$2\"'\"' ]]" _ "$got" "$(win cut.exe)"
check "cut.exe: the player ends with 0 once the box is closed" wait_exit "$pid" 30

# Screen-saver mode.
cp good.exe saver.scr
start_wine saver.scr
pid=$!
check "saver without /s ends with 0 by itself" wait_exit "$pid" 30
start_wine saver.scr /s
pid=$!
check "saver /s plays" wait_colour "$red"
check "saver /s fills the screen's width" wait_colour "$red" 2 "$my"
xdotool mousemove "$mx" "$((my + 1))"
check "saver /s hides the pointer" wait_cursor hidden
for second in "/s" "/S" ""; do
    start_wine saver.scr $second
    check "a second saver '$second' ends with 0 by itself" wait_exit "$!" 30
done
check "the first saver plays on" test "$(pixel "$mx" "$my")" = "$red"
xdotool key a
check "any key ends the saver with 0" wait_exit "$pid" 30
start_wine saver.scr /s
pid=$!
check "saver /s plays again" wait_colour "$red"
# The first move only gives the place; a move of 3 + 2 pixels is jitter, one of 20 ends it.
xdotool mousemove "$mx" "$my"
xdotool mousemove "$((mx + 3))" "$((my + 2))"
check "a move of 3 + 2 pixels leaves the saver playing" keeps_colour "$red" 1
xdotool mousemove "$((mx + 20))" "$my"
check "a move of 20 pixels ends the saver with 0" wait_exit "$pid" 30

# A second start of a saver whose show asks a password ends by itself too, asking nothing.
# (Without a window manager the first gets no focus back from its dialog; it owns the
# instance all the same, and is ended from outside.)
show_main=('opt_usepass=1' 'opt_pass=Kiv7' 'opt_lng_password_caption=Kiv saver password')
write_show locked.exe 60000 stop "#FF0000"
pack_show locked.exe
show_main=()
cp locked.exe locked.scr
start_wine locked.scr /s
pid=$!
check "the locked saver asks its password" \
    drive_dialog "Kiv saver password" "type --delay 40 Kiv7;key Return"
start_wine locked.scr /s
second=$!
check "a second locked saver ends with 0 by itself" wait_exit "$second" 30
kill "$second" "$pid" 2>/dev/null
wait_exit "$pid" 30

# Window placement: each row is the show's size and border option, the switches, then the
# window's client width and height ("fit": the show's size scaled by the smaller ratio of
# the screen less the frame to it) and whether its frame is sizable; the window must be
# centred on the screen.
placement_cases=(
    "320 240 0||320 240 0"
    "320 240 1||320 240 0"
    "320 240 0|-resize|320 240 1"
    "320 240 0|-display 2|320 240 0"
    "320 240 0|-desktopalign|320 240 0"
    "1920 1200 1||$sw $((sw * 1200 / 1920)) 0"
    "1920 1200 0||fit fit 0"
)
xdotool mousemove "$mx" "$my"
for row in "${placement_cases[@]}"; do
    IFS='|' read -r options args want <<<"$row"
    read -r w h borderless <<<"$options"
    read -ra argv <<<"$args"
    show_main=(opt_scr_full=0 "opt_withoutborder=$borderless")
    write_show window.exe 60000 stop "#FF0000"
    sed -i "s/^opt_scr_width=320/opt_scr_width=$w/; s/^opt_scr_height=240/opt_scr_height=$h/" Project.kiv
    pack_show window.exe
    start_wine window.exe "${argv[@]}"
    pid=$!
    read -r _ left top width height _ cw ch _ sizable <<<"$(probe window "$caption" 30000)"
    echo "$args $options: window $left $top $width $height client $cw $ch sizable $sizable"
    read -r ww wh wsizable <<<"$want"
    if [ "$ww" = fit ]; then
        read -r ww wh <<<"$(awk -v w="$w" -v h="$h" -v sw="$sw" -v sh="$sh" \
            -v ew="$((${width:-0} - ${cw:-0}))" -v eh="$((${height:-0} - ${ch:-0}))" 'BEGIN {
                s = (sw - ew) / w; if ((sh - eh) / h < s) s = (sh - eh) / h
                printf "%d %d\n", w * s + 0.5, h * s + 0.5 }')"
    fi
    what="$w x $h borderless $borderless $args"
    check "$what: client $ww x $wh (got ${cw:-none} x ${ch:-none})" test "${cw:-0} ${ch:-0}" = "$ww $wh"
    check "$what: sizable $wsizable (got ${sizable:-none})" test "${sizable:-x}" = "$wsizable"
    check "$what: centred (window $width x $height at $left, $top)" \
        test "${left:-x} ${top:-x}" = "$(((sw - ${width:-0}) / 2)) $(((sh - ${height:-0}) / 2))"
    [ "$borderless" = 1 ] && check "$what: no frame (window $width x $height)" \
        test "${width:-0} ${height:-0}" = "$ww $wh"
    # Without a window manager the keys go to the window under the pointer (the middle of
    # the screen): the player's must be on screen there before it is sent one.
    check "$what: shows its slide" wait_colour "$red"
    xdotool key Escape
    check "$what: Escape ends the player with 0" wait_exit "$pid" 30
done

# With "-resize" a window the user resizes keeps the size it was given, however often its
# device is made again, and the slide fills it.
show_main=(opt_scr_full=0 opt_withoutborder=0)
write_show window.exe 60000 stop "#FF0000"
pack_show window.exe
show_main=()
start_wine window.exe -resize
pid=$!
read -r _ left top width height _ <<<"$(probe window "$caption" 30000)"
check "resizing: the show plays" wait_colour "$red"
nw=$((${width:-0} + 160))
nh=$((${height:-0} + 120))
probe resize "$caption" "$nw" "$nh" >/dev/null
for wait in 1 2; do
    sleep "$wait"
    read -r _ left top width height _ cw ch _ <<<"$(probe window "$caption" 30000)"
    check "resizing: after $wait s more the window is $nw x $nh (got ${width:-none} x ${height:-none})" \
        test "${width:-0} ${height:-0}" = "$nw $nh"
done
check "resizing: the slide fills the window to its right bottom corner" \
    wait_colour "$red" "$((${left:-0} + ${width:-0} - 12))" "$((${top:-0} + ${height:-0} - 12))"
xdotool mousemove "$mx" "$my"
xdotool key Escape
check "resizing: Escape ends the player with 0" wait_exit "$pid" 30
[ $fail -eq 0 ] && echo "winKivViewerStart: all checks passed"
exit $fail
