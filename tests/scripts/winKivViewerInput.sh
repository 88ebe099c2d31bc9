#!/usr/bin/env bash
# The player's mouse and pointer under Wine: the buttons named by the show's mouse options
# act on their release, not on their press; the navigation panel's forward button, clicked
# where the skin places it, shows the next slide; the pointer is hidden as the show's
# cursor options say (at once, after an idle time and shown again on a move, or never).
# Arguments: the build folder and the source folder.
set -u
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
source "$src/tests/support/PlayerScript.sh"
cd "$work"
red="srgb(255,0,0)"
blue="srgb(0,0,255)"
green="srgb(0,255,0)"

# Mouse options: each row is a button, the option it is named by and its value, the colour
# the press must keep and the colour its release must show, starting on the given slide.
mouse_cases=(
    "1 opt_leftmouse Next slide|1|$red|$blue"
    "3 opt_rightmouse Prev. slide|2|$blue|$red"
    "3 opt_rightmouse Go to first|3|$green|$red"
)
for row in "${mouse_cases[@]}"; do
    IFS='|' read -r option start held shown <<<"$row"
    read -r button key value <<<"$option"
    show_main=("$key=$value")
    write_show mouse.exe 60000 stop "#FF0000" "#0000FF" "#00FF00"
    pack_show mouse.exe
    start_wine mouse.exe -slide "$start"
    pid=$!
    check "$value: the show starts on slide $start" wait_colour "$held"
    xdotool mousemove "$mx" "$my"
    xdotool mousedown "$button"
    check "$value: the press alone keeps the slide" keeps_colour "$held" 1
    xdotool mouseup "$button"
    check "$value: the release of button $button acts" wait_colour "$shown"
    xdotool key Escape
    check "$value: Escape ends the player with 0" wait_exit "$pid" 30
done

# The panel: one cell of 100 x 50 holding the forward button, a 40 x 40 square at (30, 5),
# placed at the bottom of the show picture at 20 % of its height.
convert -size 100x50 xc:'#808080' BMP3:cell.bmp
convert -size 40x40 xc:'#FF00FF' BMP3:button.bmp
printf '%s\r\n' '[Common]' 'ColsCount=1' 'RowsCount=1' 'Style=fixed' \
    '[CellWithObjects]' 'Cell=1,1' '[Cell(1:1)]' 'Bounds=0,0,100,50' 'flnm_Texture=cell.bmp' \
    '[Objects]' 'Count=1' '[Object1]' 'Left=30' 'Top=5' \
    '[Action-forward]' 'ActionType=forward' 'flnm_BtnTextureNormal=button.bmp' \
    'BtnTextureNormalBounds=0,0,40,40' 'flnm_BgTextureNormal=button.bmp' \
    'BgTextureNormalBounds=0,0,40,40' >nav.ini
show_main=(opt_fcp=1 opt_nav_inifile=nav.ini opt_nav_showbg=1 opt_nav_viewscale=20
    opt_cp=Bottom opt_newnavbuttons_count=1 opt_newnavbutton1=forward)
show_files=(nav.ini cell.bmp button.bmp)
write_show panel.exe 60000 stop "#FF0000" "#0000FF" "#00FF00"
pack_show panel.exe
show_files=()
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
# The button's middle, (50, 25) in the bar, and a point of the cell beside it, (10, 25).
bx=$((px + pw / 2))
by=$((py + ph / 2))
cx=$((px + pw / 10))
start_wine panel.exe
pid=$!
check "panel: the show starts" wait_colour "$red"
check "panel: the forward button is drawn at ($bx, $by)" wait_colour "srgb(255,0,255)" "$bx" "$by"
check "panel: its cell is drawn beside it at ($cx, $by)" wait_colour "srgb(128,128,128)" "$cx" "$by"
xdotool mousemove "$cx" "$by" click 1
check "panel: a click on the cell beside the button does nothing" keeps_colour "$red" 1
xdotool mousemove "$bx" "$by" click 1
check "panel: a click on the forward button shows the next slide" wait_colour "$blue"
xdotool mousemove "$bx" "$by" click 1
check "panel: a second click shows the third" wait_colour "$green"
xdotool key Escape
check "panel: Escape ends the player with 0" wait_exit "$pid" 30

# The pointer: each row is the show's cursor options, then what the pointer is at the start
# ("-": not looked at, an idle time may already have run out), after a move of 20 pixels,
# after resting and after another move.
cursor_cases=(
    "opt_hidecursor=0|shown|shown|shown"
    "opt_hidecursor=1|hidden|hidden|hidden"
    "opt_hidecursor=2 opt_hc2_hideinterval=1|-|shown|hidden"
    "opt_hidecursor=2 opt_hc2_hideinterval=1 opt_hc2_hideonstartup=1|hidden|shown|hidden"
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
    # Resting: twice the idle time of the rows that have one, then the state must hold.
    sleep 2
    check "$options: after resting the pointer is $rested" wait_cursor "$rested"
    xdotool mousemove "$mx" "$my"
    check "$options: after another move the pointer is $moved" wait_cursor "$moved"
    xdotool key Escape
    check "$options: Escape ends the player with 0" wait_exit "$pid" 30
done
[ $fail -eq 0 ] && echo "winKivViewerInput: all checks passed"
exit $fail
