#!/usr/bin/env bash
# The player's keys under Wine beyond the arrows: Page Down and Page Up move between slides,
# Shift or Ctrl with an arrow does nothing, Ctrl+P pauses, and a show that does not permit
# navigation ignores the navigation keys while Escape still ends it. Arguments: the build
# folder and the source folder.
set -u
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
source "$src/tests/support/PlayerScript.sh"
cd "$work"

# Each row: the key, the show's options, the slide the show starts on, then the colour the
# key must show or, after "keep ", the colour it must leave alone.
key_cases=(
    "Next||1|$blue"
    "Prior||2|$red"
    "shift+Right||1|keep $red"
    "ctrl+Right||1|keep $red"
    "Right|opt_synchpermitcontrol=0|1|keep $red"
    "End|opt_synchpermitcontrol=0|1|keep $red"
    "Left|opt_synchpermitcontrol=0|2|keep $blue"
)
for row in "${key_cases[@]}"; do
    IFS='|' read -r key options start want <<<"$row"
    read -ra show_main <<<"$options"
    what="$key ${options:-(navigation permitted)}"
    start_on_slide keys.exe "$start" "$what"
    xdotool key "$key"
    check_moved "$what" "$want"
    xdotool key Escape
    check "$what: Escape ends the player with 0" wait_exit "$pid" 30
done

# Ctrl+P on a show of short slides holds the slide; Ctrl+P again plays on.
show_main=()
write_show pause.exe 700 repeat "#FF0000" "#0000FF" "#00FF00"
pack_show pause.exe
start_wine pause.exe
pid=$!
check "ctrl+p: the show starts" wait_colour "$red"
xdotool key ctrl+p
sleep 0.5
held=$(pixel "$mx" "$my")
check "ctrl+p: the slide is held" keeps_colour "$held" 2
xdotool key ctrl+p
moved=0
for _ in $(seq 1 50); do
    [ "$(pixel "$mx" "$my")" != "$held" ] && { moved=1; break; }
    sleep 0.1
done
check "ctrl+p again plays on" test $moved -eq 1
xdotool key Escape
check "ctrl+p: Escape ends the player with 0" wait_exit "$pid" 30
[ $fail -eq 0 ] && echo "winKivViewerKeys: all checks passed"
exit $fail
