#!/usr/bin/env bash
# Runs the software drawer's window program under Wine and checks the screen from outside:
# exact pixels of the slide, the bands around the clip rectangle and the overlay; the window
# repainted after an erase and WM_PAINT; and a settled static slide making no BitBlt.
# Arguments: the build folder and the source folder.
set -u
build=$1
source "$2/scripts/env.sh"
export DISPLAY=${DISPLAY:-:77}
work=$(mktemp -d)
exec 2>"$work/stderr.txt"
trap 'touch "$work/quit"; rm -rf "$work"' EXIT
fail=0
check() { # description, command...
    local what=$1; shift
    if ! "$@"; then echo "FAILED: $what"; fail=1; fi
}
log="$work/log.txt"
wait_for() { # line pattern, tenths of a second
    for _ in $(seq 1 "$2"); do
        tr -d "\r" 2>/dev/null <"$log" | grep -q "$1" && return 0
        sleep 0.1
    done
    return 1
}
# pixel FILE X Y: the window pixel (X, Y) as RRGGBB (the window stands at (50, 50)).
pixel() {
    convert "$1" -format "%[hex:p{$(($2 + 50)),$(($3 + 50))}]" info: | cut -c1-6
}
expect_pixels() { # file, label, then triples x y rrggbb
    local file=$1 label=$2; shift 2
    while [ $# -ge 3 ]; do
        local got
        got=$(pixel "$file" "$1" "$2")
        check "$label: pixel $1,$2 is $3 (got $got)" test "$got" = "$3"
        shift 3
    done
}

timeout 120 wine "$build/winAffinnDemo.exe" "$(winepath -w "$log")" show &
pid=$!
check "the program settles its slide" wait_for "^ready" 600
sleep 0.3
import -window root "$work/shot1.png"
# band, slide background, gradient ends and middle, the 24-bit picture's corners, the 32-bit
# picture's transparent and opaque halves, the overlay, the band right of the clip.
checks=(5 5 604020  25 100 2060A0  30 25 010101  93 25 FDFDFD  62 25 818181
        110 30 000080  125 45 F0F080  112 65 2060A0  120 62 A02080  165 125 FFFFFF
        185 70 604020  100 145 604020)
expect_pixels "$work/shot1.png" first "${checks[@]}"
touch "$work/repaint"
check "the window was erased and painted" wait_for "^paint" 300
sleep 0.5
import -window root "$work/shot2.png"
expect_pixels "$work/shot2.png" "after WM_PAINT" "${checks[@]}"
# Frames after the slide settled present nothing.
sleep 0.5
settled=$(tr -d '\r' <"$log" | awk '/^ready/{r=1; next} r && /^frame/' | head -5)
check "frames after settling were logged" test -n "$settled"
check "a settled static slide makes no BitBlt" \
    bash -c "! printf '%s\n' \"\$1\" | grep -v ' blits 0\$'" _ "$settled"
painted=$(tr -d '\r' <"$log" | grep '^paint' | head -1)
check "the repaint presented cells ($painted)" bash -c "! grep -q ' blits 0\$' <<<\"\$1\"" _ "$painted"
# A fade to a green slide: half way every channel lies strictly between the two slides; at
# the end the green slide shows exactly, the overlay still on top.
touch "$work/fade50"
check "the fade drew half way" wait_for "^fade50" 300
sleep 0.5
import -window root "$work/shot3.png"
half=$(pixel "$work/shot3.png" 25 100)
between() { # value, a, b (hex bytes)
    local v=$((16#$1)) a=$((16#$2)) b=$((16#$3))
    [ "$v" -gt $((a < b ? a : b)) ] && [ "$v" -lt $((a > b ? a : b)) ]
}
check "half way: red between (got $half)" between "${half:0:2}" 20 00
check "half way: green between (got $half)" between "${half:2:2}" 60 FF
check "half way: blue between (got $half)" between "${half:4:2}" A0 00
touch "$work/fade100"
check "the fade drew its end" wait_for "^fade100" 300
sleep 0.5
import -window root "$work/shot4.png"
expect_pixels "$work/shot4.png" "fade end" 25 100 00FF00  110 30 00FF00  165 125 FFFFFF \
    5 5 604020
touch "$work/quit"
wait $pid
code=$?
check "the program ends with 0 (got $code)" test "$code" -eq 0
check "the drawer was freed and the loop ended" bash -c "tr -d '\r' <'$log' | grep -qx ended"
if [ "$fail" -ne 0 ]; then
    echo "--- log"; cat "$log"; echo "--- error output"; cat "$work/stderr.txt"
fi
exit $fail
