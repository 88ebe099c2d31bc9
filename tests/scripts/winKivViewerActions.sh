#!/usr/bin/env bash
# The player's actions under Wine, as a user meets them: a show plays with no sound device;
# clicking an object that runs a program starts it (seen by the marker program), so do a
# slide's program and the show's exit program; a password show opens only with its
# password; a show opened by a click comes back to the first one when it is left; a missing
# or other-version show is refused with a box and the first show plays on; the print action
# opens the print dialog. Arguments: the build folder and the source folder.
set -u
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
source "$src/scripts/env.sh"
source "$src/tests/support/ViewerShow.sh"
source "$src/tests/support/DialogDrive.sh"
export DISPLAY=${DISPLAY:-:77}
work=$(mktemp -d)
exec 2>"$work/stderr.txt"
trap 'rm -rf "$work"' EXIT
[ -x "$build/../host/kivpack" ] || { echo "FAILED: the host build's kivpack is needed"; exit 1; }
fail=0
cd "$work"
marker=$(winepath -w "$build/winRunMarker.exe")
wwork=$(winepath -w "$work")
red="srgb(255,0,0)"
blue="srgb(0,0,255)"
read -r mx my < <(vs_middle)
vs_picture red.bmp '#FF0000'
vs_picture blue.bmp '#0000FF'

# main NAME [LINE...]: the section "Main" of a one-slide show that stays a minute.
main() {
    local name=$1
    shift
    printf '%s\r\n' '[Main]' 'opt_slidescount=1' 'opt_synchpos1=60000' 'opt_repeat=stop' \
        "opt_exefn=$name" 'opt_scr_width=320' 'opt_scr_height=240' "$@"
}
# play EXE [ARGS...]: starts the player in the background; its process id in $pid.
play() {
    timeout 120 wine "$@" >/dev/null 2>&1 &
    pid=$!
}
# ends CODE WHAT: the player ends (within the timeout) with the exit code.
ends() {
    wait "$pid"
    vs_check "$2 (exit $?)" test $? -eq "$1"
}
# quit: Escape to the player, which ends with 0.
quit() {
    xdotool key Escape
    wait "$pid"
    local code=$?
    vs_check "$1: Escape ends the player with 0 (exit $code)" test $code -eq 0
}
click() {
    xdotool mousemove "$mx" "$my" click 1
}

# No sound device: the show's clock runs on the timer and the show plays.
{ main plain.exe; vs_slide Slide1 red.bmp; } >plain.kiv
vs_pack plain.exe plain.kiv
WINEDLLOVERRIDES=dsound=d play plain.exe
vs_check "without a sound device the show plays" vs_wait_colour "$red"
quit "without a sound device"

# A click on an object whose action runs a program.
{ main click.exe; vs_slide Slide1 red.bmp "Action=runapp($marker $wwork\\click.txt 0)"; } >click.kiv
vs_pack click.exe click.kiv
play click.exe
vs_wait_colour "$red" >/dev/null
click
vs_check "a click on a runapp object starts the program" vs_wait_file click.txt
quit "after runapp"

# A slide's own program runs as the slide starts.
{
    main program.exe
    vs_slide Slide1 red.bmp
    printf '%s\r\n' 'UsePersonal=1' 'Pers_RunApp=1' "RunAppFN=$marker $wwork\\program.txt 0"
} >program.kiv
vs_pack program.exe program.kiv
play program.exe
vs_check "the slide's program runs" vs_wait_file program.txt 20
quit "after the slide's program"

# The exit program: run on Escape when not bound to the last slide, else not.
{
    main onexit.exe 'opt_runapponexit=1' 'opt_runapponexitiflastslide=0' \
        "opt_runapponexitfn=$marker $wwork\\onexit.txt 0"
    vs_slide Slide1 red.bmp
} >onexit.kiv
vs_pack onexit.exe onexit.kiv
play onexit.exe
vs_wait_colour "$red" >/dev/null
quit "with an exit program"
vs_check "Escape runs the exit program" vs_wait_file onexit.txt
{
    main lastonly.exe 'opt_runapponexit=1' "opt_runapponexitfn=$marker $wwork\\lastonly.txt 0"
    vs_slide Slide1 red.bmp
} >lastonly.kiv
vs_pack lastonly.exe lastonly.kiv
play lastonly.exe
vs_wait_colour "$red" >/dev/null
quit "with an exit program for the last slide"
sleep 2
vs_check "Escape in mid-show skips an exit program bound to the last slide" test ! -e lastonly.txt

# A password show: the right password opens it, a wrong one ends the player quietly.
{
    main pass.exe 'opt_usepass=1' 'opt_pass=Kiv7' 'opt_lng_password_caption=Kiv viewer password'
    vs_slide Slide1 red.bmp
} >pass.kiv
vs_pack pass.exe pass.kiv
play pass.exe
vs_check "the password dialog takes the password" \
    drive_dialog "Kiv viewer password" "type --delay 40 Kiv7;key Return"
vs_check "the right password opens the show" vs_wait_colour "$red"
quit "after the password"
play pass.exe
vs_check "the password dialog takes a wrong password" \
    drive_dialog "Kiv viewer password" "type --delay 40 kiv7;key Return"
ends 0 "a wrong password ends the player with 0"

# Another show opened by a click, and back at the first when it is left.
{ main second.exe; vs_slide Slide1 blue.bmp; } >second.kiv
vs_pack second.exe second.kiv
{
    main first.exe
    vs_slide Slide1 red.bmp "Action=runpresentationandreturn($wwork\\second.exe)"
} >first.kiv
vs_pack first.exe first.kiv
play first.exe
vs_wait_colour "$red" >/dev/null
click
vs_check "a click opens the other show" vs_wait_colour "$blue"
xdotool key Escape
vs_check "leaving the other show comes back to the first" vs_wait_colour "$red"
quit "back at the first show"

# Shows that cannot open: a box, and the first show plays on.
refused() { # description, action text
    { main refusing.exe; vs_slide Slide1 red.bmp "Action=$2"; } >refusing.kiv
    vs_pack refusing.exe refusing.kiv
    play refusing.exe
    vs_wait_colour "$red" >/dev/null
    click
    local box
    box=$(vs_wait_window "Slideshow Error")
    vs_check "$1: a box says so" test -n "$box"
    [ -n "$box" ] && xdotool key --window "$box" Return 2>/dev/null
    sleep 1
    vs_check "$1: the first show plays on" vs_wait_colour "$red"
    quit "$1"
}
refused "a missing show" "runpresentationandreturn($wwork\\missing.exe)"
{ main other.exe; vs_slide Slide1 blue.bmp; } >other.kiv
vs_pack other.exe other.kiv --version 4.1
refused "a show of another version" "runpresentationandreturn($wwork\\other.exe)"

# The print action opens the print dialog; closing it plays on.
{ main print.exe 'opt_lng_print_caption=Kiv viewer print'; vs_slide Slide1 red.bmp 'Action=print'; } >print.kiv
vs_pack print.exe print.kiv
play print.exe
vs_wait_colour "$red" >/dev/null
click
vs_check "the print action opens the print dialog" \
    drive_dialog "Kiv viewer print" "key Escape"
sleep 1
vs_check "the show plays on after the print dialog" vs_wait_colour "$red"
quit "after the print dialog"

[ $fail -eq 0 ] && echo "winKivViewerActions: all checks passed"
[ $fail -eq 0 ] || { echo "--- error output"; tail -20 "$work/stderr.txt"; }
exit $fail
