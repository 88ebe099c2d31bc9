#!/usr/bin/env bash
# The demo show under Wine, through Direct3D and through the software renderer: the frames
# the demo script takes at set show times hold what the show defines where it puts it (the
# title's colour and its drop shadow in the title's box, the slide's background beside the
# picture, the five panel buttons at the bottom, the masked view port's picture inside the
# mask only (the software renderer draws no masked view port), the themed button, the closing text), each frame half way through a transition
# differs from both slides around it (and the clock wipe shows parts of both); a click on
# the button jumps to the last slide. Arguments: the build folder and the source folder.
set -u
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
source "$src/tests/support/PlayerScript.sh"
export KIV_BUILD
KIV_BUILD=$(cd "$build/.." && pwd)
[ -x "$KIV_BUILD/host/kivdemo" ] || { echo "FAILED: the host build's kivdemo is needed"; exit 1; }
source "$src/scripts/demo-show.sh"

# The colours of tools/kivdemo.cpp.
backgrounds=("#102040" "#204010" "#401020" "#103838" "#383810" "#281040")
title="#FFC000"
nav_button="#2080FF"
button_fill="#2E7D32"

# The share (0 to 1) of a frame's box, given in percent of the screen, within 4 % of a colour.
share() { # frame, colour, x, y, width, height (percent)
    local box
    box=$(awk -v w="$sw" -v h="$sh" -v x="$3" -v y="$4" -v bw="$5" -v bh="$6" \
        'BEGIN { printf "%dx%d+%d+%d", w * bw / 100, h * bh / 100, w * x / 100, h * y / 100 }')
    convert "$1" -crop "$box" +repage -fuzz 4% -fill black +opaque "$2" -fill white \
        -opaque "$2" -colorspace gray -format "%[fx:mean]" info: 2>/dev/null
}
# Whether a share is above (or with "below", below) a bound.
share_is() { # above|below, bound, share arguments...
    local how=$1 bound=$2 got
    shift 2
    got=$(share "$@")
    if [ "$how" = above ]; then within "$got" "$bound" 1.01; else within "$got" -1 "$bound"; fi ||
        { echo "$1: $2 covers $got of the box ($3, $4, $5, $6), wanted $how $bound"; return 1; }
}
# The number of separate blobs of a colour in a box of the frame (bigger than a few pixels).
blobs() { # frame, colour, x, y, width, height (percent)
    local box
    box=$(awk -v w="$sw" -v h="$sh" -v x="$3" -v y="$4" -v bw="$5" -v bh="$6" \
        'BEGIN { printf "%dx%d+%d+%d", w * bw / 100, h * bh / 100, w * x / 100, h * y / 100 }')
    convert "$1" -crop "$box" +repage -fuzz 6% -fill black +opaque "$2" -fill white \
        -opaque "$2" -colorspace gray -define connected-components:verbose=true \
        -define connected-components:area-threshold=16 -connected-components 8 null: \
        2>/dev/null | grep -c -E 'gray\(255\)|gray\(100%\)|srgb\(255,255,255\)'
}
# A frame half way through a transition shows less of the outgoing slide's background than
# that slide settled, and less of the incoming one's than that slide settled.
differs_from_both() { # mid frame, frame before, frame after, background before, after
    local mid_a mid_b before after
    mid_a=$(share "$1" "$4" 0 0 100 100)
    before=$(share "$2" "$4" 0 0 100 100)
    mid_b=$(share "$1" "$5" 0 0 100 100)
    after=$(share "$3" "$5" 0 0 100 100)
    awk -v a="$mid_a" -v b="$before" -v c="$mid_b" -v d="$after" \
        'BEGIN { exit !(a < b - 0.05 && c < d - 0.05) }' ||
        { echo "$(basename "$1"): $4 $mid_a (settled $before), $5 $mid_b (settled $after)"; return 1; }
}

demo="$work/demo"
mkdir -p "$demo"
demo_pack "$demo"
check "the demo is packed" test -f "$demo/KivDemo.exe"

for renderer in direct3d gdi; do
    args=()
    [ $renderer = gdi ] && args=(-gdi)
    # The pointer away from the button, the panel and the logo: nothing shows its hover face.
    xdotool mousemove $((sw - 1)) "$my"
    check "$renderer: the demo plays" demo_play "$demo" "${args[@]}"
    f="$demo/frames"
    check "$renderer: the contact sheet" test -s "$demo/demo-sheet.png"
    check "$renderer: demo.png is the title's frame" cmp -s "$demo/demo.png" "$f/3000.png"
    # The title: its colour in its box at the top and nowhere low down, its shadow beside it.
    check "$renderer: the title's colour in its box" share_is above 0.03 "$f/3000.png" "$title" \
        20 3 60 20
    check "$renderer: no title colour below it" share_is below 0.001 "$f/3000.png" "$title" \
        0 50 100 35
    check "$renderer: the title's drop shadow" share_is above 0.002 "$f/3000.png" "#000000" \
        20 3 60 20
    check "$renderer: the first slide's background" share_is above 0.9 "$f/3000.png" \
        "${backgrounds[0]}" 0 40 4 20
    check "$renderer: five panel buttons at the bottom" \
        test "$(blobs "$f/3000.png" "$nav_button" 0 85 100 15)" = 5
    # The view port: its picture inside the round mask only; the software renderer draws no
    # masked view port, so the slide's background shows there.
    if [ $renderer = gdi ]; then
        check "$renderer: no masked view port" share_is above 0.9 "$f/13000.png" \
            "${backgrounds[2]}" 47 44 6 6
    else
        check "$renderer: the masked picture in the middle" share_is below 0.05 "$f/13000.png" \
            "${backgrounds[2]}" 47 44 6 6
    fi
    check "$renderer: the mask hides the picture's corner" share_is above 0.9 "$f/13000.png" \
        "${backgrounds[2]}" 22 14 4 4
    check "$renderer: the themed button" share_is above 0.1 "$f/18000.png" "$button_fill" \
        40 45 20 10
    check "$renderer: the closing text" share_is above 0.02 "$f/28000.png" "$title" 20 35 60 30
    # Each transition half way, against the slides either side of it.
    for s in 1 2 3 4 5; do
        mid=$((s * 5000 + 750))
        check "$renderer: the transition into slide $((s + 1)) half way" differs_from_both \
            "$f/$mid.png" "$f/$((mid - 2750)).png" "$f/$((mid + 2250)).png" \
            "${backgrounds[$((s - 1))]}" "${backgrounds[$s]}"
    done
    check "$renderer: the clock wipe shows the first slide" share_is above 0.05 "$f/5750.png" \
        "${backgrounds[0]}" 0 0 100 100
    check "$renderer: the clock wipe shows the second slide" share_is above 0.05 "$f/5750.png" \
        "${backgrounds[1]}" 0 0 100 100
done

# The button's action: on the fourth slide a click on it brings the last slide at once (the
# fifth would come first, after seconds).
(cd "$demo" && exec timeout 120 wine KivDemo.exe -slide 4 >/dev/null 2>&1) &
started+=($!)
edge_x=$((sw * 2 / 100))
check "the fourth slide shows" wait_colour "$(convert xc:"${backgrounds[3]}" -format '%[pixel:p{0,0}]' info:)" \
    "$edge_x" "$my"
xdotool mousemove "$mx" "$my" click 1
last=$(convert xc:"${backgrounds[5]}" -format '%[pixel:p{0,0}]' info:)
jumped=1
for _ in $(seq 1 15); do
    [ "$(pixel "$edge_x" "$my")" = "$last" ] && { jumped=0; break; }
    sleep 0.2
done
check "a click on the button shows the last slide" test $jumped -eq 0
window=$(x_search --name '^Player demo$' | head -1 || true)
[ -n "$window" ] && xdotool key --window "$window" Escape
exit $fail
