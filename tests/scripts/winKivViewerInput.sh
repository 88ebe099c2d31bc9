#!/usr/bin/env bash
# The player's mouse and pointer under Wine: the buttons named by the show's mouse options
# act on their release, not on their press; the wheel moves by slides with Ctrl and by time
# without, unless the show locks it; the navigation panel's forward button, clicked where
# the skin places it, shows the next slide, its pause button holds the show and shows its
# play texture meanwhile, and a panel that hides itself fades out when the mouse rests and
# back in on a move; the pointer is hidden as the show's cursor options say (at once, after
# an idle time and shown again on a move, or never). Arguments: the build folder and the
# source folder.
set -u
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
source "$src/tests/support/PlayerScript.sh"
cd "$work"

# Mouse options: each row is a button, the option it is named by and its value, further
# options, then the slide the show starts on, the colour the press must keep and the colour
# its release must show. With the pointer hidden the action is carried out at once, not
# through the engine.
mouse_cases=(
    "1 opt_leftmouse Next slide||1|$red|$blue"
    "3 opt_rightmouse Prev. slide||2|$blue|$red"
    "3 opt_rightmouse Go to first||3|$green|$red"
    "1 opt_leftmouse Next slide|opt_hidecursor=1|1|$red|$blue"
)
for row in "${mouse_cases[@]}"; do
    IFS='|' read -r option options start held shown <<<"$row"
    read -r button key value <<<"$option"
    read -ra show_main <<<"$options"
    show_main+=("$key=$value")
    what="$value${options:+ ($options)}"
    start_on_slide mouse.exe "$start" "$what"
    xdotool mousemove "$mx" "$my"
    xdotool mousedown "$button"
    check "$what: the press alone keeps the slide" keeps_colour "$held" 1
    xdotool mouseup "$button"
    check "$what: the release of button $button acts" wait_colour "$shown"
    xdotool key Escape
    check "$what: Escape ends the player with 0" wait_exit "$pid" 30
done

# The wheel: each row is the modifier held, the wheel button (4 away from the user, 5 toward
# him), how many steps, the show's options, the slide the show starts on, then the colour the
# steps must show or, after "keep ", the colour they must leave alone. Ctrl moves a slide a
# step; the plain wheel 700 ms a step (86 steps pass the first slide's 60 s end).
wheel_cases=(
    "ctrl|5|1||1|$blue"
    "ctrl|4|1||2|$red"
    "|5|86||1|$blue"
    "ctrl|5|1|opt_lockwheel=1|1|keep $red"
    "|5|86|opt_lockwheel=1|1|keep $red"
)
for row in "${wheel_cases[@]}"; do
    IFS='|' read -r modifier wheel steps options start want <<<"$row"
    read -ra show_main <<<"$options"
    what="wheel ${modifier:+$modifier+}$wheel x $steps $options"
    start_on_slide wheel.exe "$start" "$what"
    xdotool mousemove "$mx" "$my"
    [ -n "$modifier" ] && xdotool keydown "$modifier"
    xdotool click --repeat "$steps" --delay 20 "$wheel"
    [ -n "$modifier" ] && xdotool keyup "$modifier"
    check_moved "$what" "$want"
    xdotool key Escape
    check "$what: Escape ends the player with 0" wait_exit "$pid" 30
done

# The panel: one cell of 100 x 50 holding the forward button, a 40 x 40 square at (5, 5), and
# the pause button at (55, 5), whose play texture (shown while the show is held) is yellow;
# placed at the bottom of the show picture at 20 % of its height.
convert -size 100x50 xc:'#808080' BMP3:cell.bmp
convert -size 40x40 xc:'#FF00FF' BMP3:button.bmp
convert -size 40x40 xc:'#FFFF00' BMP3:play.bmp
button_section() { # name, further lines...
    printf '%s\r\n' "[Action-$1]" "ActionType=$1" 'flnm_BtnTextureNormal=button.bmp' \
        'BtnTextureNormalBounds=0,0,40,40' 'flnm_BgTextureNormal=button.bmp' \
        'BgTextureNormalBounds=0,0,40,40' "${@:2}"
}
{
    printf '%s\r\n' '[Common]' 'ColsCount=1' 'RowsCount=1' 'Style=fixed' \
        '[CellWithObjects]' 'Cell=1,1' '[Cell(1:1)]' 'Bounds=0,0,100,50' 'flnm_Texture=cell.bmp' \
        '[Objects]' 'Count=2' '[Object1]' 'Left=5' 'Top=5' '[Object2]' 'Left=55' 'Top=5'
    button_section forward
    button_section pause 'flnm_BtnTextureNormalPlay=play.bmp'
} >nav.ini
show_main=(opt_fcp=1 opt_nav_inifile=nav.ini opt_nav_showbg=1 opt_nav_viewscale=20
    opt_cp=Bottom opt_newnavbuttons_count=2 opt_newnavbutton1=forward opt_newnavbutton2=pause)
show_files=(nav.ini cell.bmp button.bmp play.bmp)
write_show panel.exe 60000 stop "#FF0000" "#0000FF" "#00FF00"
pack_show panel.exe
panel_main=("${show_main[@]}")
# The show picture is 320 x 240 fitted into the screen and centred; the panel's height is
# 20 % of it, its width keeps the bar's 2:1, and it sits centred on the picture's bottom.
read -r vw vh <<<"$(awk -v w="$sw" -v h="$sh" 'BEGIN {
    if (w * 240 > h * 320) { vh = h; vw = int(h * 320 / 240 + 0.5) } else { vw = w; vh = int(w * 240 / 320 + 0.5) }
    print vw, vh }')"
vx=$(((sw - vw) / 2))
vy=$(((sh - vh) / 2))
ph=$(awk -v v="$vh" 'BEGIN { printf "%d", v * 0.2 + 0.5 }')
pw=$((ph * 2))
px=$((vx + vw / 2 - pw / 2))
py=$((vy + vh - ph))
# The buttons' middles, (25, 25) and (75, 25) in the bar, and the cell between them.
bx=$((px + pw / 4))
qx=$((px + pw * 3 / 4))
by=$((py + ph / 2))
cx=$((px + pw / 2))
magenta="srgb(255,0,255)"
start_wine panel.exe
pid=$!
check "panel: the show starts" wait_colour "$red"
check "panel: the forward button is drawn at ($bx, $by)" wait_colour "$magenta" "$bx" "$by"
check "panel: the pause button is drawn at ($qx, $by)" wait_colour "$magenta" "$qx" "$by"
check "panel: their cell is drawn between them at ($cx, $by)" wait_colour "srgb(128,128,128)" "$cx" "$by"
xdotool mousemove "$cx" "$by" click 1
check "panel: a click on the cell between the buttons does nothing" keeps_colour "$red" 1
xdotool mousemove "$bx" "$by" click 1
check "panel: a click on the forward button shows the next slide" wait_colour "$blue"
xdotool mousemove "$bx" "$by" click 1
check "panel: a second click shows the third" wait_colour "$green"
xdotool key Escape
check "panel: Escape ends the player with 0" wait_exit "$pid" 30

# The pause button on a show of short slides: a click holds the slide and the button shows
# its play texture; another plays on and the button is back.
show_main=("${panel_main[@]}")
write_show pause.exe 700 repeat "#FF0000" "#0000FF" "#00FF00"
pack_show pause.exe
start_wine pause.exe
pid=$!
check "panel pause: the show starts" wait_colour "$red"
xdotool mousemove "$qx" "$by" click 1
check "panel pause: the button shows its play texture" wait_colour "srgb(255,255,0)" "$qx" "$by"
held=$(pixel "$mx" "$my")
check "panel pause: the slide is held" keeps_colour "$held" 2
xdotool mousemove "$qx" "$by" click 1
check "panel pause: the button is back" wait_colour "$magenta" "$qx" "$by"
moved=0
for _ in $(seq 1 50); do
    [ "$(pixel "$mx" "$my")" != "$held" ] && { moved=1; break; }
    sleep 0.1
done
check "panel pause: another click plays on" test $moved -eq 1
xdotool key Escape
check "panel pause: Escape ends the player with 0" wait_exit "$pid" 30

# A panel that hides itself: gone after a second without a mouse move, back on a move.
show_main=("${panel_main[@]}" opt_hidenavbar=1 opt_nav_hideinterval=1 opt_nav_hidefadeout=300 opt_nav_fadein=300)
write_show hiding.exe 60000 stop "#FF0000" "#0000FF" "#00FF00"
pack_show hiding.exe
show_files=()
xdotool mousemove "$mx" "$my"
start_wine hiding.exe
pid=$!
check "hiding panel: the show starts" wait_colour "$red"
check "hiding panel: it fades out when the mouse rests" wait_colour "$red" "$bx" "$by"
xdotool mousemove "$((mx + 20))" "$my"
check "hiding panel: a move brings it back" wait_colour "$magenta" "$bx" "$by"
check "hiding panel: it fades out again" wait_colour "$red" "$bx" "$by"
xdotool key Escape
check "hiding panel: Escape ends the player with 0" wait_exit "$pid" 30

# The pointer: each row is the show's cursor options, then what the pointer is at the start
# ("-": not looked at, an idle time may already have run out), after a move of 20 pixels,
# after resting and after another move.
cursor_cases=(
    "opt_hidecursor=0|shown|shown|shown"
    "opt_hidecursor=1|hidden|hidden|hidden"
    "opt_hidecursor=2 opt_hc2_hideinterval=3|-|shown|hidden"
    "opt_hidecursor=2 opt_hc2_hideinterval=3 opt_hc2_hideonstartup=1|hidden|shown|hidden"
)
for row in "${cursor_cases[@]}"; do
    IFS='|' read -r options first moved rested <<<"$row"
    read -ra show_main <<<"$options"
    write_show cursor.exe 60000 stop "#FF0000"
    pack_show cursor.exe
    xdotool mousemove "$mx" "$my"
    start_wine cursor.exe
    pid=$!
    check "$options: the show starts" wait_colour "$red"
    # A move of 1 pixel brings the pointer's message without counting as a move.
    xdotool mousemove "$mx" "$((my + 1))"
    [ "$first" = - ] || check "$options: the pointer is $first at the start" wait_cursor "$first"
    xdotool mousemove "$((mx + 20))" "$my"
    check "$options: after a move the pointer is $moved" wait_cursor "$moved"
    # Resting: the rows with an idle time (3 s, long enough for the probe to see the pointer
    # shown after a move even on a busy machine) hide it within five seconds more.
    sleep 2
    check "$options: after resting the pointer is $rested" wait_cursor "$rested"
    xdotool mousemove "$mx" "$my"
    check "$options: after another move the pointer is $moved" wait_cursor "$moved"
    xdotool key Escape
    check "$options: Escape ends the player with 0" wait_exit "$pid" 30
done
[ $fail -eq 0 ] && echo "winKivViewerInput: all checks passed"
exit $fail
