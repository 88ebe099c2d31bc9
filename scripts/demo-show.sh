# Sourced by scripts/demo.sh and the demo's scripted test: writes the demo show, packs it onto
# a copy of the player and plays it once through, taking frames at set show times. KIV_BUILD
# must be set (scripts/env.sh) and the host tools and the player built.

# Show times (ms) of the contact sheet's frames: the transition into each slide half way and
# the slide settled after it (slides last 5 s, transitions 1.5 s: see tools/kivdemo.cpp).
demo_times=(750 3000 5750 8000 10750 13000 15750 18000 20750 23000 25750 28000)
# The frame that becomes demo.png: the title slide.
demo_title=3000

# Writes the show into DIR/show and packs it onto DIR/KivDemo.exe; entries keep the show's
# folders, with Windows separators.
demo_pack() { # dir
    local demo=$1 f name args=()
    rm -rf "$demo/show"
    mkdir -p "$demo/show"
    "$KIV_BUILD/host/kivdemo" "$demo/show" >/dev/null
    while IFS= read -r f; do
        name=${f#"$demo/show/"}
        case "$name" in
        Project.kiv | *.ini) args+=(--deflated "${name//\//\\}" "$f") ;;
        *) args+=(--stored "${name//\//\\}" "$f") ;;
        esac
    done < <(find "$demo/show" -type f | sort)
    "$KIV_BUILD/host/kivpack" pack --exe "$KIV_BUILD/target/KivViewer.exe" "${args[@]}" \
        "$demo/KivDemo.exe" >/dev/null
}

# Milliseconds since the epoch.
demo_now() { date +%s%3N; }

# Plays DIR/KivDemo.exe (further player switches after the folder) on $DISPLAY, logging to
# DIR/KivDemo.log. The show clock starts with the first frame, which the log reports: each
# frame of demo_times is taken that long after the report was seen, into DIR/frames/MS.png,
# then tiled with its time into DIR/demo-sheet.png; DIR/demo.png is the title's. Ends
# the player with Escape once the last frame is taken. Fails when no first frame comes.
demo_play() { # dir, player switches...
    local demo=$1 pid start ms due now window
    shift
    rm -rf "$demo/frames" "$demo/KivDemo.log" "$demo/demo.png" "$demo/demo-sheet.png"
    mkdir -p "$demo/frames"
    (cd "$demo" && exec timeout 120 wine KivDemo.exe -filelog "$@" >/dev/null 2>&1) &
    pid=$!
    start=
    for _ in $(seq 1 300); do
        if grep -q "First frame shown" "$demo/KivDemo.log" 2>/dev/null; then
            start=$(demo_now)
            break
        fi
        kill -0 $pid 2>/dev/null || break
        sleep 0.1
    done
    if [ -z "$start" ]; then
        echo "demo: the player showed no frame" >&2
        kill $pid 2>/dev/null || true
        wait $pid 2>/dev/null || true
        return 1
    fi
    for ms in "${demo_times[@]}"; do
        due=$((start + ms))
        now=$(demo_now)
        if [ "$due" -gt "$now" ]; then
            sleep "$(awk -v d=$((due - now)) 'BEGIN { printf "%.3f", d / 1000 }')"
        fi
        import -window root "$demo/frames/$ms.png" 2>/dev/null || true
    done
    cp "$demo/frames/$demo_title.png" "$demo/demo.png" 2>/dev/null || true
    local tiles=()
    for ms in "${demo_times[@]}"; do
        [ -f "$demo/frames/$ms.png" ] &&
            tiles+=(-label "$(awk -v m="$ms" 'BEGIN { printf "%.2f s", m / 1000 }')" \
                "$demo/frames/$ms.png")
    done
    if [ ${#tiles[@]} -gt 0 ]; then
        montage "${tiles[@]}" -tile 4x -geometry 320x256+4+4 -pointsize 16 \
            -background '#202020' -fill white "$demo/demo-sheet.png" 2>/dev/null || true
    fi
    window=$(x_search --name '^Player demo$' | head -1 || true)
    if [ -n "$window" ]; then xdotool key --window "$window" Escape 2>/dev/null || true; fi
    for _ in $(seq 1 50); do kill -0 $pid 2>/dev/null || break; sleep 0.2; done
    kill $pid 2>/dev/null || true
    wait $pid 2>/dev/null || true
    return 0
}
