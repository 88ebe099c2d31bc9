#!/usr/bin/env bash
# The player's actions and switches under Wine, as a user meets them: a show plays with no
# sound device; clicking an object that runs a program starts it (seen by the marker
# program), so do a slide's program and the show's exit program, and an exit show opens in
# place of ending; a password show opens only with its password; a show opened by a click
# comes back to the slide it was left at; a startup window shown first decides whether the
# show opens, and a player started as one ends with 1 when accepted; the log switches; a
# missing or other-version show is refused with a box that says why, and the first show
# plays on; the print action opens the print dialog, whose Print prints the slide.
# Arguments: the build folder and the source folder.
set -u
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
source "$src/tests/support/PlayerScript.sh"
source "$src/tests/support/DialogDrive.sh"
source "$src/tests/support/PdfCheck.sh"
cd "$work"
marker=$(winepath -w "$build/winRunMarker.exe")
wwork=$(winepath -w "$work")

# Waits up to ten seconds (or the seconds given) for a file to be there and not empty.
wait_file() { # file [seconds]
    for _ in $(seq 1 $((${2:-10} * 5))); do
        [ -s "$1" ] && return 0
        sleep 0.2
    done
    return 1
}
# A one-slide show of one colour lasting a minute, with the current show_main, slide_extra
# and object_extra lines, packed as the program.
one_slide() { # exe, colour, kivpack options...
    local exe=$1 colour=$2
    shift 2
    write_show "$exe" 60000 stop "$colour"
    pack_show "$exe" "$@"
    show_main=()
    slide_extra=()
    object_extra=()
}
play() { # program, arguments...
    start_wine "$@"
    pid=$!
}
ends() { # expected exit code, description
    wait_exit "$pid" 60
    local code=$?
    check "$2 (exit $code)" test $code -eq "$1"
    # A player that did not end would take the next case's keys and clicks.
    [ $code -eq 124 ] && kill "$pid" 2>/dev/null
}
quit() { # description: Escape ends the player with 0
    xdotool key Escape
    ends 0 "$1: Escape ends the player with 0"
}
click() {
    xdotool mousemove "$mx" "$my" click 1
}

# No sound device: the show's clock runs on the timer and the show plays.
one_slide plain.exe "#FF0000"
WINEDLLOVERRIDES=dsound=d play plain.exe
check "without a sound device the show plays" wait_colour "$red"
quit "without a sound device"

# A click on an object whose action runs a program.
object_extra=("Action=runapp($marker $wwork\\click.txt 0)")
one_slide click.exe "#FF0000"
play click.exe
wait_colour "$red" >/dev/null
click
check "a click on a runapp object starts the program" wait_file click.txt
quit "after runapp"

# A slide's own program runs as the slide starts.
slide_extra=('UsePersonal=1' 'Pers_RunApp=1' "RunAppFN=$marker $wwork\\program.txt 0")
one_slide program.exe "#FF0000"
play program.exe
check "the slide's program runs" wait_file program.txt 20
quit "after the slide's program"

# The exit program: run on Escape when not bound to the last slide, else not.
show_main=('opt_runapponexit=1' 'opt_runapponexitiflastslide=0'
    "opt_runapponexitfn=$marker $wwork\\onexit.txt 0")
one_slide onexit.exe "#FF0000"
play onexit.exe
wait_colour "$red" >/dev/null
quit "with an exit program"
check "Escape runs the exit program" wait_file onexit.txt
show_main=('opt_runapponexit=1' "opt_runapponexitfn=$marker $wwork\\lastonly.txt 0")
one_slide lastonly.exe "#FF0000"
play lastonly.exe
wait_colour "$red" >/dev/null
quit "with an exit program for the last slide"
sleep 2
check "Escape in mid-show skips an exit program bound to the last slide" test ! -e lastonly.txt

# A password show: the right password opens it, a wrong one ends the player quietly.
show_main=('opt_usepass=1' 'opt_pass=Kiv7' 'opt_lng_password_caption=Kiv viewer password')
one_slide pass.exe "#FF0000"
play pass.exe
check "the password dialog takes the password" \
    drive_dialog "Kiv viewer password" "type --delay 40 Kiv7;key Return"
check "the right password opens the show" wait_colour "$red"
quit "after the password"
play pass.exe
check "the password dialog takes a wrong password" \
    drive_dialog "Kiv viewer password" "type --delay 40 kiv7;key Return"
ends 0 "a wrong password ends the player with 0"

# Another show opened by a click on the second slide, and back at that slide when it is
# left.
one_slide second.exe "#0000FF"
object_extra=("Action=runpresentationandreturn($wwork\\second.exe)")
write_show first.exe 60000 stop "#FF0000" "#00FF00"
pack_show first.exe
object_extra=()
play first.exe
wait_colour "$red" >/dev/null
xdotool key Right
check "the first show moves to its second slide" wait_colour "$green"
click
check "a click opens the other show" wait_colour "$blue"
xdotool key Escape
check "leaving the other show comes back to the slide left" wait_colour "$green"
quit "back at the first show"
# Closing the window in the other show (Alt+F4, the close box's command) asks for no exit:
# the player ends rather than going back.
play first.exe
wait_colour "$red" >/dev/null
xdotool key Right
wait_colour "$green" >/dev/null
click
check "a click opens the other show again" wait_colour "$blue"
xdotool key alt+F4
ends 0 "closing the window in the other show ends the player with 0"

# An exit show (opt_runapponexit 2): Escape opens it in place of ending, and Escape there,
# with nothing to return to, ends the player.
show_main=('opt_runapponexit=2' 'opt_runapponexitiflastslide=0'
    "opt_runapponexitfn=$wwork\\second.exe")
one_slide exitshow.exe "#FF0000"
play exitshow.exe
wait_colour "$red" >/dev/null
xdotool key Escape
check "Escape opens the exit show" wait_colour "$blue"
quit "in the exit show"

# A show with a startup window: the player shows it in a child of its own first; Enter there
# accepts it and the show opens, Escape refuses it and the player ends.
convert -size 320x240 xc:'#0000FF' BMP3:startup.bmp
show_main=('stw_show=1' 'stw_caption=Kiv startup test' 'opt_startupwidth=320'
    'opt_startupheight=240')
write_show startup.exe 60000 stop "#FF0000"
printf '%s\r\n' '[FileMap]' '[dialog_startup]' 'object p: Image' 'ImageName=startup.bmp' \
    'object k: KeyPoint' 'Time=0' 'end' 'end' >>Project.kiv
show_files=("$work/startup.bmp")
pack_show startup.exe
show_main=()
show_files=()
for answer in Return Escape; do
    play startup.exe
    got=$(probe window "Kiv startup test" 30000)
    check "$answer: the startup window comes up ($got)" test "${got%% *}" = window
    check "$answer: the startup window shows its picture" wait_colour "$blue"
    window=$(x_search --name '^Kiv startup test$' | head -1)
    [ -n "$window" ] && xdotool windowactivate "$window" 2>/dev/null
    xdotool key "$answer"
    if [ "$answer" = Return ]; then
        check "an accepted startup window opens the show" wait_colour "$red"
        quit "after the startup window"
    else
        ends 0 "a refused startup window ends the player with 0"
    fi
done

# Started as a startup window itself: Enter accepts it with exit code 1, Escape ends with 0.
for answer in "Return 1" "Escape 0"; do
    read -r key code <<<"$answer"
    play startup.exe -startup
    check "-startup shows the startup window" wait_colour "$blue"
    window=$(x_search --name '^Kiv startup test$' | head -1)
    [ -n "$window" ] && xdotool windowactivate "$window" 2>/dev/null
    xdotool key "$key"
    ends "$code" "-startup and $key end the player with $code"
done

# Under a folder with blanks the player still starts itself for the startup window, and
# not the decoy "dir.exe" beside that folder: given the unquoted path, the system looks for
# the program along its blanks and tries "dir.exe" first. The decoy is the marker program,
# which would take the path's next word, "with", as its file and write it in the working
# folder.
mkdir -p "$work/dir with blank"
cp startup.exe "$work/dir with blank/startup.exe"
cp "$build/winRunMarker.exe" "$work/dir.exe"
rm -f "$work/with"
play "$work/dir with blank/startup.exe"
got=$(probe window "Kiv startup test" 30000)
check "under a folder with blanks: the startup window comes up ($got)" test "${got%% *}" = window
window=$(x_search --name '^Kiv startup test$' | head -1)
[ -n "$window" ] && xdotool windowactivate "$window" 2>/dev/null
xdotool key Escape
ends 0 "under a folder with blanks: a refused startup window ends the player with 0"
check "under a folder with blanks: the decoy dir.exe did not start" test ! -e "$work/with"
rm -f "$work/dir.exe" "$work/with"

# The log switches: "-filelog" writes the log as the show plays, "-log" keeps it in memory
# and saves it at the end, and with both the file log wins; without either, no log.
one_slide logged.exe "#FF0000"
for switches in "" "-log" "-filelog" "-filelog -log"; do
    rm -f logged.log
    play logged.exe $switches
    wait_colour "$red" >/dev/null
    sleep 1
    during=absent
    [ -e logged.log ] && during=there
    quit "with '$switches'"
    after=absent
    [ -e logged.log ] && after=there
    case $switches in
    "") want="absent absent" ;;
    -log) want="absent there" ;;
    *) want="there there" ;;
    esac
    check "'$switches': the log file is $want while playing and after (got $during $after)" \
        test "$during $after" = "$want"
    if [ "$after" = there ]; then
        check "'$switches': the log has its start banner" grep -q 'started :' logged.log
        check "'$switches': the log has its end banner" grep -q 'Program stoped' logged.log
    fi
done
# The software drawer presents fades as whole frames on this system (version code 10), as
# the start-up decides.
rm -f logged.log
play logged.exe -gdi -filelog
wait_colour "$red" >/dev/null
quit "with -gdi"
check "-gdi: the log says fades are presented whole" grep -q 'fades are presented whole' logged.log


# Shows that cannot open: a box that says why (the probe writes its carriage return as
# "\r"), and the first show plays on.
refused() { # description, action text, the box's text
    object_extra=("Action=$2")
    one_slide refusing.exe "#FF0000"
    play refusing.exe
    wait_colour "$red" >/dev/null
    click
    local got
    got=$(probe box "Slideshow Error" 30000)
    check "$1: the box says '$got', not '$3'" test "$got" = "text $3"
    check "$1: the first show plays on" wait_colour "$red"
    quit "$1"
}
refused "a missing show" "runpresentationandreturn($wwork\\missing.exe)" \
    "KivShow File not Found:\\r$wwork\\missing.exe"
one_slide other.exe "#0000FF" --version 4.1
refused "a show of another version" "runpresentationandreturn($wwork\\other.exe)" \
    "KivShow ExeFile Version Mismatch:\\r$wwork\\other.exe"

# A show that "runpresentation" cannot open ends the player once its box is closed.
object_extra=("Action=runpresentation($wwork\\missing.exe)")
one_slide ending.exe "#FF0000"
play ending.exe
wait_colour "$red" >/dev/null
click
got=$(probe box "Slideshow Error" 30000)
check "a failed runpresentation: the box says '$got'" \
    test "$got" = "text KivShow File not Found:\\r$wwork\\missing.exe"
ends 0 "a failed runpresentation ends the player with 0"

# Plays opener.exe, whose red slide opens a blue show when clicked.
open_other() { # description
    play opener.exe
    wait_colour "$red" >/dev/null
    click
    check "$1" wait_colour "$blue"
}

# Two shows packed alike without a container version, their descriptions naming the
# authoring tool's version, open each other.
show_main=('KivVersion=5.6')
one_slide twin.exe "#0000FF"
show_main=('KivVersion=5.6')
object_extra=("Action=runpresentationandreturn($wwork\\twin.exe)")
one_slide opener.exe "#FF0000"
open_other "a show packed alike opens"
xdotool key Escape
check "and leaving it comes back" wait_colour "$red"
quit "back from the show packed alike"

# An exit show that does not open, left from a show opened to return from: the box says
# why; then the show returned to plays in its window on screen, and no exit is asked for
# any more: closing its window (Alt+F4) ends the player without its exit program.
for exitfile in missing.exe; do
    show_main=('opt_runapponexit=2' 'opt_runapponexitiflastslide=0'
        "opt_runapponexitfn=$wwork\\$exitfile")
    one_slide exitfails.exe "#0000FF"
    show_main=('opt_runapponexit=1' 'opt_runapponexitiflastslide=0'
        "opt_runapponexitfn=$marker $wwork\\stale.txt 0")
    object_extra=("Action=runpresentationandreturn($wwork\\exitfails.exe)")
    one_slide opener.exe "#FF0000"
    rm -f stale.txt
    open_other "the show with the exit show $exitfile opens"
    xdotool key Escape
    got=$(probe box "Slideshow Error" 30000)
    check "a missing exit show: the box says '$got'" \
        test "$got" = "text KivShow File not Found:\\r$wwork\\$exitfile"
    check "exit show $exitfile refused: the show returned to plays on screen" wait_colour "$red"
    xdotool key alt+F4
    ends 0 "exit show $exitfile refused: closing the window ends the player with 0"
    sleep 2
    check "exit show $exitfile refused: closing the window runs no exit program" test ! -e stale.txt
done

# The print action opens the print dialog over the captured frame: closing the dialog plays
# on; its Print button prints the frame, a red landscape page, on the default queue (a
# cups-pdf printer).
show_main=('opt_lng_print_caption=Kiv viewer print')
object_extra=('Action=print')
one_slide print.exe "#FF0000"
play print.exe
wait_colour "$red" >/dev/null
click
check "the print action opens the print dialog" drive_dialog "Kiv viewer print" "key Escape"
check "the show plays on after the print dialog" wait_colour "$red"
touch "$work/printmark"
click
check "the print dialog prints" drive_dialog "Kiv viewer print" "key space"
if pdf=$(wait_pdf_after "$work/printmark" Slideshow); then
    pdftoppm -r 20 -singlefile "$pdf" "$work/page"
    check "the printed page is landscape" test "$(page_shape "$work/page.ppm")" = landscape
    check "the printed frame is the slide (red in the middle)" \
        test "$(colour_at "$work/page.ppm" 0.5 0.5)" = red
    rm -f "$pdf"
else
    check "the print action gives a PDF of a job Slideshow" false
fi
check "the show plays on after printing" wait_colour "$red"
quit "after printing"

[ $fail -eq 0 ] && echo "winKivViewerActions: all checks passed"
[ $fail -eq 0 ] || { echo "--- error output"; tail -20 "$work/stderr.txt"; }
exit $fail
