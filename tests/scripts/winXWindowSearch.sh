#!/usr/bin/env bash
# The rigs' window search under windows that come and go, on an X server of its own: this
# xdotool's own search then fails now and then for a window that is there all along, the rigs'
# search never does; it still says at once that no window has a name that none has, and its
# wait finds a window that comes up later. Arguments: the build folder and the source folder.
set -u
src=$(cd "$2" && pwd)
source "$src/scripts/env.sh"
work=$(mktemp -d)
server="" churn=""
cleanup() {
    if [ -n "$churn" ]; then
        kill "$churn" 2>/dev/null
        wait "$churn" 2>/dev/null
    fi
    [ -n "$server" ] && kill "$server" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail=0
check() { # description, command...
    local what=$1
    shift
    if ! "$@"; then
        echo "FAILED: $what"
        fail=1
    fi
}

Xvfb -displayfd 3 -screen 0 320x240x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
server=$!
for _ in $(seq 1 100); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
[ -s "$work/display" ] || { echo "FAILED: no X server of its own"; exit 1; }
export DISPLAY=:$(head -1 "$work/display")
coproc CHURN { exec python3 "$src/tests/support/WindowChurn.py" kiv-stays kiv-late 3 60; }
churn=$CHURN_PID
read -r -t 20 word <&"${CHURN[0]}"
[ "${word:-}" = ready ] || { echo "FAILED: the window churn did not start"; exit 1; }

# The race is there: xdotool's own search loses the window that stays.
lost=0
for _ in $(seq 1 300); do
    xdotool search --name '^kiv-stays$' >/dev/null 2>&1 || { lost=1; break; }
done
check "xdotool's own search is seen to lose a window while others go" test $lost = 1

missed=0
for _ in $(seq 1 200); do
    [ "$(x_search --name '^kiv-stays$' | wc -l)" = 1 ] || missed=$((missed + 1))
done
check "the rigs' search finds the window that stays every time ($missed of 200 missed)" \
    test $missed = 0

t0=$SECONDS
check "no window is found for a name that none has" \
    test -z "$(x_search --name '^kiv-none$')"
x_search --name '^kiv-none$' >/dev/null
check "a search that finds nothing fails" test $? = 1
check "and says so at once ($((SECONDS - t0)) s)" test $((SECONDS - t0)) -le 3

late=$(x_wait_window 30 --name '^kiv-late$')
check "the wait finds the window that comes up later" test -n "$late"
t0=$SECONDS
x_wait_window 2 --name '^kiv-none$' >/dev/null
check "a wait for a window that never comes fails" test $? = 1
check "after its time ($((SECONDS - t0)) s)" test $((SECONDS - t0)) -ge 2 -a $((SECONDS - t0)) -le 5
exit $fail
