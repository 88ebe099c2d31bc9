#!/usr/bin/env bash
# Prints through the global printer to the machine's default queue (a cups-pdf printer that
# writes each job into ~/PDF) and reads the PDFs back: one page, its orientation, the picture's
# halves and the fit's white bands. An aborted document must leave no PDF.
# Arguments: the build folder and the source folder.
set -u
build=$1
source "$2/scripts/env.sh"
source "$2/tests/support/PdfCheck.sh"
export DISPLAY=${DISPLAY:-:77}
work=$(mktemp -d)
exec 2>"$work/stderr.txt"
trap 'rm -rf "$work"' EXIT
out=$pdf_out
fail=0
check() { # description, command...
    local what=$1; shift
    if ! "$@"; then echo "FAILED: $what"; fail=1; fi
}
if ! lpstat -d 2>/dev/null | grep -q "destination:"; then
    echo "FAILED: no default print queue (scripts/services.sh makes one)"
    exit 1
fi
tag="Kiv$$x$RANDOM"
touch "$work/start"

demo() { # result name, arguments...
    local result=$1; shift
    timeout 120 wine "$build/winPrintDemo.exe" "$(winepath -w "$work/$result")" "$@" </dev/null
}
# Rows: picture size, expected page shape, then points (x y colour) on the rendered page.
while read -r w h shape points; do
    name="Slideshow${tag}w${w}h${h}"
    demo "print$w.txt" print "$name" "$w" "$h"
    check "$w x $h: printed (got $(cat "$work/print$w.txt" 2>&1))" grep -qx "printed 1" "$work/print$w.txt"
    pdf=$(wait_pdf_after "$work/start" "$name") || { echo "FAILED: $w x $h: no PDF for $name"; fail=1; continue; }
    check "$w x $h: one page" bash -c "pdfinfo '$pdf' | grep -qE '^Pages: +1$'"
    check "$w x $h: document name" bash -c "pdfinfo '$pdf' | grep -qE '^Title: +$name$'"
    pdftoppm -r 20 -singlefile "$pdf" "$work/page$w"
    check "$w x $h: $shape page" test "$(page_shape "$work/page$w.ppm")" = "$shape"
    set -- $points
    while [ $# -ge 3 ]; do
        got=$(colour_at "$work/page$w.ppm" "$1" "$2")
        check "$w x $h: $3 at $1,$2 (got $got)" test "$got" = "$3"
        shift 3
    done
    rm -f "$pdf"
done <<'ROWS'
200 100 landscape 0.25 0.5 red 0.75 0.5 blue 0.5 0.08 white 0.5 0.92 white
100 200 portrait 0.3 0.5 red 0.7 0.5 blue 0.05 0.5 white 0.95 0.5 white
ROWS

name="Slideshow${tag}aborted"
demo abort.txt abort "$name"
check "abort: a later EndDoc raises" grep -qx "Printer is not currently printing" "$work/abort.txt"
# Anything spooled would reach the queue within this wait.
sleep 5
check "abort: no PDF" bash -c "! ls '$out'/'$name'* >/dev/null 2>&1"

demo default.txt default
check "default printer selected" grep -q "^default ." "$work/default.txt"

[ "$fail" -eq 0 ] || { echo "--- error output"; tail -20 "$work/stderr.txt"; }
exit $fail
