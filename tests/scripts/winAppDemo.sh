#!/usr/bin/env bash
# Drives the application program through its scenarios under Wine and checks its log.
# Arguments: the build folder and the source folder.
set -u
build=$1
source "$2/scripts/env.sh"
export DISPLAY=${DISPLAY:-:77}
log=$(mktemp -d)
# Wine's desktop process, when one of these programs starts it, keeps their error output
# open until the last program of the display ends: a file of ours, not the test's output.
exec 2>"$log/stderr.txt"
trap 'rm -rf "$log"' EXIT
fail=0
check() { # description, command...
    local what=$1; shift
    if ! "$@"; then echo "FAILED: $what"; fail=1; fi
}

timeout 120 wine "$build/winAppDemo.exe" "$(winepath -w "$log/run.txt")" run
code=$?
check "run scenario exits with 0 (got $code)" test "$code" -eq 0
check "run: every posted and sent event handled before the end event" \
    grep -qx "end event posted 20 sent 20" "$log/run.txt"
check "run: finalized, every posted payload freed" grep -qx "finalized 1 freed 20" "$log/run.txt"
check "run: the program goes on after finalizing" grep -qx "after finalize" "$log/run.txt"

timeout 120 wine "$build/winAppDemo.exe" "$(winepath -w "$log/busy.txt")" busy
code=$?
check "busy scenario ends the process with the exit code it had (got $code)" test "$code" -eq 7
check "busy: the loop ended normally first" grep -qx "end event posted 20 sent 20" "$log/busy.txt"
check "busy: events posted during the wait were fired" grep -q "^late event " "$log/busy.txt"
check "busy: nothing after the shutdown wait ran" bash -c "! grep -q 'finalized\|after finalize' '$log/busy.txt'"
check "busy: no message box" bash -c "! grep -q '^box' '$log/busy.txt'"
[ "$fail" -eq 0 ] || { echo "--- run log"; cat "$log/run.txt"; echo "--- busy log"; cat "$log/busy.txt"; }
[ "$fail" -eq 0 ] || { echo "--- error output"; cat "$log/stderr.txt"; }
exit $fail
