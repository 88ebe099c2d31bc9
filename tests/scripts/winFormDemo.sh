#!/usr/bin/env bash
# Opens the form program under Wine, inspects its window from a second process (class,
# class style, styles, bounds, visibility, owner), closes it from there and checks that the
# program ends normally. Arguments: the build folder and the source folder.
set -u
build=$1
source "$2/scripts/env.sh"
export DISPLAY=${DISPLAY:-:77}
work=$(mktemp -d)
# Wine's desktop process, when one of these programs starts it, keeps their error output
# open until the last program of the display ends: a file of ours, not the test's output.
exec 2>"$work/stderr.txt"
trap 'rm -rf "$work"' EXIT
fail=0
check() { # description, command...
    local what=$1; shift
    if ! "$@"; then echo "FAILED: $what"; fail=1; fi
}

# round NAME BORDER STYLE EXSTYLE: a form at (100, 120), 400 x 300
round() {
    local name=$1 border=$2 style=$3 exstyle=$4
    local show="$work/$name-show.txt" inspect="$work/$name-inspect.txt"
    timeout 120 wine "$build/winFormDemo.exe" "$(winepath -w "$show")" show "$border" \
        100 120 400 300 "Demo$name" &
    local pid=$!
    # Up to a minute for the window to be there (Wine maps it through the X server).
    for _ in $(seq 1 600); do
        grep -q "^shown" "$show" 2>/dev/null && break
        sleep 0.1
    done
    check "$name: the form says it is shown where it was put" \
        grep -qx "shown visible 1 bounds 100 120 500 420" "$show"
    timeout 60 wine "$build/winFormDemo.exe" "$(winepath -w "$inspect")" inspect "Demo$name"
    check "$name: the inspector found the window" test $? -eq 0
    wait $pid
    local code=$?
    tr -d '\r' <"$inspect" >"$inspect.clean"
    check "$name: class" grep -qx "class TRixForm" "$inspect.clean"
    check "$name: class style with double clicks" grep -qx "classstyle 0000000B" "$inspect.clean"
    check "$name: style" grep -qx "style $style" "$inspect.clean"
    check "$name: extended style" grep -qx "exstyle $exstyle" "$inspect.clean"
    check "$name: bounds" grep -qx "rect 100 120 500 420" "$inspect.clean"
    check "$name: visible" grep -qx "visible 1" "$inspect.clean"
    check "$name: owned by the application window" grep -qx "owner TRixApplication" "$inspect.clean"
    check "$name: the program ends with 0 (got $code)" test "$code" -eq 0
    check "$name: closing freed the form and ended the loop" \
        bash -c "grep -qx closed '$show' && grep -qx ended '$show'"
    check "$name: no message box" bash -c "! grep -q '^box' '$show'"
    if [ "$fail" -ne 0 ]; then
        echo "--- $name show log"; cat "$show"; echo "--- $name inspect log"; cat "$inspect"
    fi
}

round Sizeable 1 16CF0000 00010100
round FixedTool 3 16CF0000 00010180
[ "$fail" -eq 0 ] || { echo "--- error output"; cat "$work/stderr.txt"; }
exit $fail
