# Finding windows on the X server (sourced, not run). This xdotool's search ends with a
# BadWindow error when a window it is looking at goes away meanwhile, and Wine makes and drops
# windows of its own all the time: such an answer says nothing of the windows searched for, so
# the search is run again.

# Prints the ids of the windows the search finds, one a line; fails when there are none, or
# when for 10 s every search ended in such an error.
x_search() { # xdotool search options and pattern
    local out until=$((SECONDS + 10))
    while :; do
        if out=$(xdotool search "$@" 2>&1); then
            grep -E '^[0-9]+$' <<<"$out"
            return
        fi
        case $out in
        *"X Error of failed request"*) [ "$SECONDS" -lt "$until" ] || return 1 ;;
        *) return 1 ;;
        esac
        sleep 0.02
    done
}

# Waits up to the given seconds for a window the search finds, and prints the first.
x_wait_window() { # seconds, xdotool search options and pattern
    local until=$((SECONDS + $1)) win
    shift
    while :; do
        win=$(x_search "$@" | head -1)
        if [ -n "$win" ]; then
            echo "$win"
            return 0
        fi
        [ "$SECONDS" -lt "$until" ] || return 1
        sleep 0.1
    done
}
