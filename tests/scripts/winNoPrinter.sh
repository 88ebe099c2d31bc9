#!/usr/bin/env bash
# With no printer reachable the global printer raises "There is no default printer currently
# selected", and so do the print dialog's Print and Change Printer (driven with xdotool): the
# error passes out of the dialog, which has ended. Runs in a Wine prefix of its own (a copy of the project's prefix, removed
# afterwards) whose CUPS connection points nowhere, so the machine's queue stays out of reach.
# Arguments: the build folder and the source folder.
set -u
build=$1
source "$2/scripts/env.sh"
source "$2/tests/support/DialogDrive.sh"
export DISPLAY=${DISPLAY:-:77}
work=$(mktemp -d)
exec 2>"$work/stderr.txt"
base=$KIV_CACHE/wineprefix
export WINEPREFIX=$work/prefix
export CUPS_SERVER=$work/no-cups.sock
cleanup() {
    wineserver -k </dev/null >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
if ! cp -a "$base" "$WINEPREFIX"; then
    echo "FAILED: cannot copy the Wine prefix $base"
    exit 1
fi
fail=0
timeout 120 wine "$build/winPrintDemo.exe" "$(winepath -w "$work/default.txt")" default </dev/null
got=$(tr -d '\r' <"$work/default.txt" 2>/dev/null)
if [ "$got" != "There is no default printer currently selected" ]; then
    echo "FAILED: no printer: got '$got'"
    fail=1
fi
timeout 120 wine "$build/winPrintDemo.exe" "$(winepath -w "$work/print.txt")" print Slideshow 20 10 \
    </dev/null
got=$(tr -d '\r' <"$work/print.txt" 2>/dev/null)
if [ "$got" != "There is no default printer currently selected" ]; then
    echo "FAILED: printing without a printer: got '$got'"
    fail=1
fi
# The print dialog: its button's steps, the report.
convert -size 30x20 xc:red "BMP3:$work/wide.bmp"
n=0
while IFS='#' read -r what steps; do
    n=$((n + 1))
    caption="Kiv no printer $n"
    printf '[main]\r\nopt_lng_print_caption=%s\r\n' "$caption" >"$work/show$n.kiv"
    timeout 90 wine "$build/winKivDialogTest.exe" "$(winepath -w "$work/show$n.kiv")" print \
        "$(winepath -w "$work/dialog$n.txt")" "$(winepath -w "$work/wide.bmp")" 0 </dev/null &
    pid=$!
    drive_dialog "$caption" "$steps" || { echo "FAILED: $what"; fail=1; }
    wait "$pid"
    code=$?
    got=$(tr -d '\r' <"$work/dialog$n.txt" 2>/dev/null)
    if [ "$code" -ne 3 ] || [ "$got" != "error: There is no default printer currently selected" ]; then
        echo "FAILED: $what: exit $code, reported '$got'"
        fail=1
    fi
    # The error ended the dialog: nothing of it is left on the screen.
    if x_search --name "^$caption\$" >/dev/null; then
        echo "FAILED: $what: the dialog is still open"
        fail=1
    fi
done <<'CASES'
Print without a printer#key space
Change Printer without a printer#key Tab Tab space
CASES
[ "$fail" -eq 0 ] || { echo "--- error output"; tail -20 "$work/stderr.txt"; }
exit $fail
