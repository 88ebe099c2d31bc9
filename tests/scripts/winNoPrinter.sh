#!/usr/bin/env bash
# With no printer reachable the global printer raises "There is no default printer currently
# selected". Runs in a Wine prefix of its own (a copy of the project's prefix, removed
# afterwards) whose CUPS connection points nowhere, so the machine's queue stays out of reach.
# Arguments: the build folder and the source folder.
set -u
build=$1
source "$2/scripts/env.sh"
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
[ "$fail" -eq 0 ] || { echo "--- error output"; tail -20 "$work/stderr.txt"; }
exit $fail
