#!/usr/bin/env bash
# Drives the print dialog under Wine with xdotool. Through a test printer that reports its
# calls: Print with a frame wider than tall (landscape) and a square one (portrait), no frame,
# Change Printer (the dialog stays open), Only Main Image on a slide without a main picture
# falling back to the frame, and the close box. On the machine's default queue (a cups-pdf
# printer): Print finds the frame in the PDF of a job named "Slideshow" with the page's
# orientation and the fit's white bands; Change Printer runs the system's print dialog over
# the still-open dialog, and its choice (or its cancel) is what the printer holds afterwards;
# alone, the system dialog hands the chosen copies to the printer.
# Save through the system's Save As dialog: the frame as "Slide" + number + ".bmp", a stored
# JPEG byte for byte and a GFX picture as a BMP under the proposed names.
# Arguments: the build folder and the source folder.
set -u
build=$1
source "$2/scripts/env.sh"
source "$2/tests/support/DialogDrive.sh"
source "$2/tests/support/PdfCheck.sh"
export DISPLAY=${DISPLAY:-:77}
work=$(mktemp -d)
exec 2>"$work/stderr.txt"
trap 'rm -rf "$work"' EXIT
fail=0
n=0
failed() {
    echo "FAILED: $*"
    fail=1
}
# Frames and pictures: the left half red, the right half blue.
halves() { # width, height, output
    convert -size "$(($1 / 2))x$2" xc:red -size "$(($1 - $1 / 2))x$2" xc:blue +append "$3"
}
halves 30 20 "BMP3:$work/wide.bmp"
halves 20 20 "BMP3:$work/square.bmp"
halves 40 20 "BMP3:$work/banner.bmp"
halves 40 30 "$work/photo.jpeg"
# A GFX container around a BMP: the signature, the named fields, the raw-deflated BMP.
halves 24 16 "BMP3:$work/inner.bmp"
python3 "$2/tests/support/GfxPicture.py" wrap "$work/inner.bmp" "$work/photo.png" photo.png

# Steps the caller handles (see DialogDrive.sh):
#   STILL        the dialog is still open
#   SAVEAS       the system's Save As dialog saves its proposed name into the case's folder
#   FOCUS        gives the dialog the focus again
#   SYSPRINT KEY the system's print dialog ("Print") is over the dialog: centred across, a
#                third of the spare height above; KEY answers it, and it must close
print_step() { # caption, step
    case $2 in
    STILL)
        sleep 0.5
        x_search --name "^$1\$" >/dev/null || failed "$STEP_WHAT: the dialog closed"
        ;;
    SAVEAS)
        local box
        box=$(x_wait_window 30 --name '^Save As$')
        [ -n "$box" ] || { failed "$STEP_WHAT: no Save As dialog"; return 0; }
        focus_window "$box"
        # The proposed name is in the name field: put the case's folder in front of it.
        xdotool key Home
        xdotool type --delay 20 "$(winepath -w "$CASE_DIR")\\"
        xdotool key Return
        ;;
    SYSPRINT*)
        local box owner
        box=$(x_wait_window 30 --name '^Print$')
        owner=$(x_search --name "^$1\$" | head -1)
        [ -n "$box" ] && [ -n "$owner" ] || { failed "$STEP_WHAT: no system print dialog"; return 0; }
        local o d
        o=$(xdotool getwindowgeometry --shell "$owner" | tr '\n' ' ')
        d=$(xdotool getwindowgeometry --shell "$box" | tr '\n' ' ')
        python3 - "$o" "$d" <<'PY' || failed "$STEP_WHAT: the print dialog is not over its owner ($o / $d)"
import sys
geo = [dict(kv.split('=') for kv in arg.split()) for arg in sys.argv[1:]]
o, d = [{k: int(v) for k, v in g.items() if k in 'XYWIDTHEIGHT'} for g in geo]
trunc = lambda a, b: int(a / b)
x = o['X'] + trunc(o['WIDTH'] - d['WIDTH'], 2)
y = o['Y'] + trunc(o['HEIGHT'] - d['HEIGHT'], 3)
sys.exit(0 if abs(d['X'] - x) <= 2 and abs(d['Y'] - y) <= 2 else 1)
PY
        focus_window "$box"
        xdotool key "${2#SYSPRINT }"
        for _ in $(seq 1 50); do
            x_search --name '^Print$' >/dev/null || return 0
            sleep 0.1
        done
        failed "$STEP_WHAT: the system print dialog stayed open"
        ;;
    FOCUS) focus_window "$(x_search --name "^$1\$" | head -1)" ;;
    *) return 1 ;;
    esac
}
DIALOG_STEP_HOOK=print_step

# One run of the dialog: description, frame file ("-" none), slide index, the slide's picture
# file, extra INI lines, xdotool steps (";"-separated), expected report, and "report" for the
# test printer or "real" for the global printer.
run_dialog() {
    local what=$1 frame=$2 slide=$3 picture=$4 lines=$5 steps=$6 expected=$7 printer=$8
    n=$((n + 1))
    local caption="Kiv print test $n"
    CASE_DIR="$work/case$n"
    mkdir -p "$CASE_DIR"
    printf '[main]\r\nopt_lng_print_caption=%s\r\n%b[slide1]\r\npicture=%s\r\n' \
        "$caption" "$lines" "$(winepath -w "$work/$picture")" >"$CASE_DIR/Project.kiv"
    local frameArg=- mode=
    [ "$frame" = "-" ] || frameArg=$(winepath -w "$work/$frame")
    [ "$printer" = real ] || mode=report
    timeout 90 wine "$build/winKivDialogTest.exe" "$(winepath -w "$CASE_DIR/Project.kiv")" print \
        "$(winepath -w "$work/report$n.txt")" "$frameArg" "$slide" $mode &
    local pid=$!
    STEP_WHAT=$what
    drive_dialog "$caption" "$steps" || failed "$what"
    wait "$pid"
    local got
    got=$(tr -d '\r' <"$work/report$n.txt" 2>/dev/null | paste -sd ' ')
    [ "$got" = "$expected" ] || failed "$what: reported '$got', expected '$expected'"
}
printf 'not a picture' >"$work/broken.jpg"

# Through the test printer: description, frame, slide index, extra INI lines, steps, report.
while IFS='#' read -r what frame slide lines steps expected; do
    run_dialog "$what" "$frame" "$slide" broken.jpg "$lines" "$steps" "$expected" report
done <<'CASES'
a wide frame prints in landscape#wide.bmp#0##key space#landscape print 30x20 Slideshow ended
a square frame prints in portrait#square.bmp#0##key space#portrait print 20x20 Slideshow ended
no frame: Print ends without printing#-#0##key space#ended
Change Printer leaves the dialog open#wide.bmp#0##key Tab Tab space;STILL;key Escape#change printer ended
a slide without a main picture falls back to the frame#wide.bmp#1##key Tab space;key shift+Tab space#landscape print 30x20 Slideshow ended
the close box ends it with no action#wide.bmp#0##key alt+F4#ended
CASES

# On the default queue: description, frame, steps, report, page shape, then points (x y
# colour) on the rendered page. Without the system dialog's choice the printer is the
# default one, listed without a port; the dialog's choice names the queue's port.
while IFS='#' read -r what frame steps expected shape points; do
    touch "$work/mark$n"
    marker=$work/mark$n
    run_dialog "$what" "$frame" 0 broken.jpg "" "$steps" "$expected" real
    pdf=$(wait_pdf_after "$marker" Slideshow) || { failed "$what: no PDF of a job Slideshow"; continue; }
    pdfinfo "$pdf" | grep -qE '^Pages: +1$' || failed "$what: not one page"
    pdfinfo "$pdf" | grep -qE '^Title: +Slideshow$' || failed "$what: the job is not Slideshow"
    pdftoppm -r 20 -singlefile "$pdf" "$work/page$n"
    got=$(page_shape "$work/page$n.ppm")
    [ "$got" = "$shape" ] || failed "$what: a $got page"
    set -- $points
    while [ $# -ge 3 ]; do
        got=$(colour_at "$work/page$n.ppm" "$1" "$2")
        [ "$got" = "$3" ] || failed "$what: $got at $1,$2, expected $3"
        shift 3
    done
    rm -f "$pdf"
done <<'CASES'
a frame twice as wide as tall prints in landscape across the page#banner.bmp#key space#ended printer KivPDF|#landscape#0.25 0.5 red 0.75 0.5 blue 0.5 0.05 white 0.5 0.95 white
a square frame prints in portrait across the page#square.bmp#key space#ended printer KivPDF|#portrait#0.25 0.5 red 0.75 0.5 blue 0.5 0.05 white 0.5 0.95 white
the printer chosen in the system dialog prints#banner.bmp#key Tab Tab space;SYSPRINT Return;STILL;FOCUS;key shift+Tab shift+Tab space#ended printer KivPDF|CUPS:KivPDF#landscape#0.25 0.5 red 0.75 0.5 blue 0.5 0.05 white
CASES
what="a cancelled system dialog leaves the printer"
run_dialog "$what" banner.bmp 0 broken.jpg "" "key Tab Tab space;SYSPRINT Escape;STILL;FOCUS;key alt+F4" \
    "ended printer KivPDF|" real

# The system's print dialog alone, over the default printer: description, the printer's
# copies set before ("-" none), steps, report.
while IFS='#' read -r what copies steps expected; do
    n=$((n + 1))
    [ "$copies" = - ] && copies=
    timeout 90 wine "$build/winKivDialogTest.exe" "$(winepath -w "$work/case1/Project.kiv")" \
        sysprint "$(winepath -w "$work/report$n.txt")" $copies &
    pid=$!
    drive_dialog Print "$steps" || failed "$what"
    wait "$pid"
    got=$(tr -d '\r' <"$work/report$n.txt" 2>/dev/null | paste -sd ' ')
    [ "$got" = "$expected" ] || failed "$what: reported '$got', expected '$expected'"
done <<'CASES'
the copies chosen reach the printer#-#key alt+c;key End BackSpace BackSpace BackSpace;type 3;key Return#confirmed 1 copies 3 printer KivPDF|CUPS:KivPDF copies 3
one copy is the printer's own count#-#key Return#confirmed 1 copies 1 printer KivPDF|CUPS:KivPDF copies 1
the dialog opens on the printer's device mode#2#key Return#confirmed 1 copies 2 printer KivPDF|CUPS:KivPDF copies 2
a cancelled run leaves the printer as it was#2#key Escape#confirmed 0 copies 0 printer KivPDF| copies 2
CASES

# Save through the system's Save As dialog: description, frame, slide index, picture, steps,
# the file expected in the case's folder, and how it must match (the bytes of a file, or the
# size of a BMP and its halves).
ticked="key Tab Tab space;key shift+Tab space;SAVEAS"
while IFS='#' read -r what frame slide picture steps saved match; do
    run_dialog "$what" "$frame" "$slide" "$picture" 'CanRestore=1\r\n' "$steps" ended report
    file=$CASE_DIR/$saved
    [ -f "$file" ] || { failed "$what: no $saved"; continue; }
    case $match in
    bytes*) cmp -s "$file" "$work/${match#bytes }" || failed "$what: $saved is not ${match#bytes }" ;;
    bmp*)
        set -- ${match#bmp }
        got=$(identify -format '%m %wx%h' "$file" 2>/dev/null)
        [[ "$got" =~ ^BMP[23]?\ $1$ ]] || failed "$what: $saved is '$got', not a BMP of $1"
        w=${1%x*} h=${1#*x}
        left=$(convert "$file" -alpha off -format "%[pixel:p{1,$((h / 2))}]" info: 2>/dev/null)
        right=$(convert "$file" -alpha off -format "%[pixel:p{$((w - 2)),$((h / 2))}]" info: 2>/dev/null)
        [ "$left $right" = "srgb(255,0,0) srgb(0,0,255)" ] || failed "$what: $saved holds $left and $right"
        ;;
    esac
done <<CASES
Save writes the frame as a BMP named after the slide#wide.bmp#4#broken.jpg#key Tab space;SAVEAS#Slide5.bmp#bmp 30x20
Save with Only Main Image writes a stored JPEG byte for byte#wide.bmp#0#photo.jpeg#$ticked#photo.jpeg#bytes photo.jpeg
Save with Only Main Image writes a GFX picture as a BMP#wide.bmp#0#photo.png#$ticked#photo.bmp#bmp 24x16
CASES
[ "$fail" -eq 0 ] || { echo "--- error output"; tail -20 "$work/stderr.txt"; }
exit $fail
