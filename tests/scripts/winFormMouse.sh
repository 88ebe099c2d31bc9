#!/usr/bin/env bash
# Clicks into the form program's window through the X server (xdotool) and checks from the
# program's log that the form got each press, release and double click at the client point
# under the pointer, with the buttons and keys held in its shift state.
# Arguments: the build folder and the source folder.
set -u
build=$1
source "$2/scripts/env.sh"
export DISPLAY=${DISPLAY:-:77}
work=$(mktemp -d)
# Wine's desktop process, when one of these programs starts it, keeps their error output
# open until the last program of the display ends: a file of ours, not the test's output.
exec 2>"$work/stderr.txt"
pid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
    # Off every form, so that the pointer sends no moves to other tests' windows.
    timeout 10 xdotool mousemove 1279 1023 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail=0
check() { # description, command...
    local what=$1; shift
    if ! "$@"; then echo "FAILED: $what"; fail=1; fi
}
show="$work/show.txt"
caption=DemoMouse$$

timeout 120 wine "$build/winFormDemo.exe" "$(winepath -w "$show")" show 1 1128 0 150 120 \
    "$caption" &
pid=$!
# Up to a minute for the window to be mapped on the X server.
window=
for _ in $(seq 1 600); do
    window=$(x_search --onlyvisible --name "^$caption\$" | head -1)
    [ -n "$window" ] && grep -q "^shown" "$show" 2>/dev/null && break
    sleep 0.1
done
check "the form's window is on the X server" test -n "$window"
[ -n "$window" ] || { cat "$show" 2>/dev/null; exit 1; }

# Top right, outside the centred default bounds of other tests' forms and away from the
# other form scripts' windows; and on top.
timeout 10 xdotool windowraise "$window" 2>/dev/null
# The X window is the client area: its position is the client origin on the screen.
eval "$(timeout 10 xdotool getwindowgeometry --shell "$window")"
px=$((X + 60)) py=$((Y + 40))
at="at 60 40"

mouse_lines() { grep -c "^mouse " "$show" 2>/dev/null; }
# step DESCRIPTION EXPECTED-LINES -- xdotool arguments: the expected lines are what the form
# logs for the step, in order. Other programs on the display may move the pointer in
# between: a step is tried up to three times, each time from the point.
step() {
    local what=$1 expected=$2; shift 3
    local want_lines; want_lines=$(printf '%s\n' "$expected" | wc -l)
    local got=
    for _ in 1 2 3; do
        timeout 10 xdotool mousemove "$px" "$py"
        sleep 0.1
        local before; before=$(mouse_lines)
        timeout 10 xdotool "$@"
        for _ in $(seq 1 100); do
            [ "$(mouse_lines)" -ge $((before + want_lines)) ] && break
            sleep 0.05
        done
        got=$(grep "^mouse " "$show" | tail -n +$((before + 1)) | tr -d '\r')
        [ "$got" = "$expected" ] && return
        sleep 0.6 # a retried press must not pair with the last one
    done
    echo "FAILED: $what"; echo "expected:"; echo "$expected"; echo "got:"; echo "$got"
    fail=1
}

step "left click: the button is held while down, released after" \
    "mouse action 1 button 1 shift 8 $at
mouse action 2 button 1 shift 0 $at" -- click 1
step "right click with Shift held: Shift stays in the state after the release" \
    "mouse action 1 button 4 shift 17 $at
mouse action 2 button 4 shift 1 $at" -- keydown shift click 3 keyup shift
step "middle click with Ctrl held" \
    "mouse action 1 button 5 shift 36 $at
mouse action 2 button 5 shift 4 $at" -- keydown ctrl click 2 keyup ctrl
sleep 0.6 # the double click below must not pair with the clicks above
step "double click: a down, then the double click as the second press, then the release" \
    "mouse action 1 button 1 shift 8 $at
mouse action 2 button 1 shift 0 $at
mouse action 1 button 1 shift 8 $at
mouse action 3 button 1 shift 8 $at
mouse action 2 button 1 shift 0 $at" -- click --repeat 2 --delay 80 1

timeout 60 wine "$build/winFormDemo.exe" "$(winepath -w "$work/inspect.txt")" inspect "$caption"
wait "$pid"
code=$?
pid=
check "the program ends with 0 after the close (got $code)" test "$code" -eq 0
check "closing freed the form and ended the loop" \
    bash -c "grep -qx closed <(tr -d '\r' <'$show') && grep -qx ended <(tr -d '\r' <'$show')"
check "no message box" bash -c "! grep -q '^box' '$show'"
[ "$fail" -eq 0 ] || { echo "--- show log"; cat "$show"; }
[ "$fail" -eq 0 ] || { echo "--- error output"; cat "$work/stderr.txt"; }
exit $fail
