# Sourced by the dialog scripts: finds a dialog by its exact caption and runs xdotool steps
# against it, as a user at the keyboard would. drive_dialog CAPTION STEPS: STEPS are
# ";"-separated xdotool arguments; a step of a word the caller handles (see DIALOG_STEP_HOOK)
# goes to that function instead. Answers 1 (and says why) when no dialog appears.
# Keys go to the window with the input focus: wait until the window has it (there is no window
# manager to hand it over), else a key sent too early is lost.
focus_window() { # window id
    local tries=0
    while [ "$(xdotool getwindowfocus 2>/dev/null)" != "$1" ] && [ $tries -lt 50 ]; do
        xdotool windowactivate "$1" >/dev/null 2>&1 || xdotool windowfocus "$1" >/dev/null 2>&1
        sleep 0.1
        tries=$((tries + 1))
    done
    sleep 0.3
}

drive_dialog() {
    local caption=$1 steps=$2 win
    win=$(x_wait_window 30 --name "^$caption\$")
    if [ -z "$win" ]; then
        echo "no dialog captioned '$caption'"
        return 1
    fi
    focus_window "$win"
    local step parts
    IFS=';' read -ra parts <<<"$steps"
    for step in "${parts[@]}"; do
        if [ -n "${DIALOG_STEP_HOOK:-}" ] && "$DIALOG_STEP_HOOK" "$caption" "$step"; then
            :
        else
            eval "xdotool $step"
        fi
        sleep 0.3
    done
}
