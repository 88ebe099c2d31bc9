#!/usr/bin/env bash
# Drives the print dialog under Wine with xdotool, through a test printer that reports its
# calls: Print with a frame wider than tall (landscape) and a square one (portrait), no frame,
# Change Printer (the dialog stays open), Only Main Image on a slide without a main picture
# falling back to the frame, the
# close box, and Save of the frame as "Slide" + number + ".bmp" through the system's Save As
# dialog. Arguments: the build folder and the source folder.
set -u
build=$1
source "$2/scripts/env.sh"
source "$2/tests/support/DialogDrive.sh"
export DISPLAY=${DISPLAY:-:77}
work=$(mktemp -d)
exec 2>"$work/stderr.txt"
trap 'rm -rf "$work"' EXIT
fail=0
n=0
convert -size 30x20 xc:red "BMP3:$work/wide.bmp"
convert -size 20x20 xc:blue "BMP3:$work/square.bmp"

# "STILL": the dialog is still open; "SAVEAS NAME": the system's Save As dialog saves NAME.
print_step() { # caption, step
    case $2 in
    STILL)
        sleep 0.5
        xdotool search --name "^$1\$" >/dev/null ||
            { echo "FAILED: $STEP_WHAT: the dialog closed"; fail=1; }
        ;;
    SAVEAS*)
        local box
        box=$(timeout 30 xdotool search --sync --name '^Save As$' | head -1)
        [ -n "$box" ] || { echo "FAILED: $STEP_WHAT: no Save As dialog"; fail=1; return 0; }
        xdotool windowactivate --sync "$box" >/dev/null 2>&1
        sleep 0.5
        xdotool key ctrl+a
        xdotool type --delay 20 "$(winepath -w "$work/${2#SAVEAS }")"
        xdotool key Return
        ;;
    *) return 1 ;;
    esac
}
DIALOG_STEP_HOOK=print_step

# case: description, frame file ("-" none), slide index, extra INI lines, xdotool steps
# (";"-separated; "STILL" checks that the dialog is still open), expected report.
run_case() {
    local what=$1 frame=$2 slide=$3 lines=$4 steps=$5 expected=$6
    n=$((n + 1))
    local caption="Kiv print test $n" show="$work/show$n"
    mkdir -p "$show"
    printf '[main]\r\nopt_lng_print_caption=%s\r\n%b[slide1]\r\npicture=%s\r\n' \
        "$caption" "$lines" "$(winepath -w "$show/broken.jpg")" >"$show/Project.kiv"
    printf 'not a picture' >"$show/broken.jpg"
    local frameArg=-
    [ "$frame" = "-" ] || frameArg=$(winepath -w "$work/$frame")
    timeout 90 wine "$build/winKivDialogTest.exe" "$(winepath -w "$show/Project.kiv")" print \
        "$(winepath -w "$work/report$n.txt")" "$frameArg" "$slide" &
    local pid=$!
    STEP_WHAT=$what
    drive_dialog "$caption" "$steps" || { echo "FAILED: $what"; fail=1; }
    wait "$pid"
    local got
    got=$(tr '\n' ' ' <"$work/report$n.txt" 2>/dev/null)
    if [ "$got" != "$expected" ]; then
        echo "FAILED: $what: reported '$got', expected '$expected'"; fail=1
    fi
}

run_case "a wide frame prints in landscape" wide.bmp 0 "" "key space" \
    "landscape print 30x20 Slideshow ended "
run_case "a square frame prints in portrait" square.bmp 0 "" "key space" \
    "portrait print 20x20 Slideshow ended "
run_case "no frame: Print ends without printing" - 0 "" "key space" "ended "
run_case "Change Printer leaves the dialog open" wide.bmp 0 "" "key Tab Tab space;STILL;key Escape" \
    "change printer ended "
run_case "a slide without a main picture falls back to the frame" wide.bmp 1 "" \
    "key Tab space;key shift+Tab space" "landscape print 30x20 Slideshow ended "
run_case "the close box ends it with no action" wide.bmp 0 "" "key alt+F4" "ended "
run_case "Save writes the frame as a BMP" wide.bmp 4 'CanRestore=1\r\n' \
    "key Tab space;SAVEAS saved.bmp" "ended "
if [ -f "$work/saved.bmp" ]; then
    size=$(identify -format '%wx%h' "$work/saved.bmp" 2>/dev/null)
    [ "$size" = "30x20" ] || { echo "FAILED: the saved BMP is $size, not 30x20"; fail=1; }
else
    echo "FAILED: Save wrote no file"; fail=1
fi
[ "$fail" -eq 0 ] || { echo "--- error output"; tail -20 "$work/stderr.txt"; }
exit $fail
