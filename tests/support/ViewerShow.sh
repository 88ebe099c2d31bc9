# Sourced by the player's end-to-end scripts: builds small shows of solid-colour slides packed
# onto copies of the player and reads the screen. Needs $build (the target build folder),
# $work (the current folder for the fixtures) and the host build's kivpack beside $build.
# vs_check DESCRIPTION COMMAND...: runs the command, reports a failure and sets fail=1.
vs_check() {
    local what=$1
    shift
    if ! "$@"; then
        echo "FAILED: $what"
        fail=1
    fi
}
# vs_pixel X Y: the screen's colour there as ImageMagick names it ("srgb(255,0,0)").
vs_pixel() {
    import -window root "$work/shot.png" 2>/dev/null
    convert "$work/shot.png" -format "%[pixel:p{$1,$2}]" info:
}
# vs_wait_colour WANT [TENTHS]: waits (ten seconds unless told) until the middle of the
# screen takes the colour; says what it is otherwise.
vs_wait_colour() {
    local want=$1 tries=$((${2:-100} / 2)) mx my
    read -r mx my < <(vs_middle)
    for _ in $(seq 1 "$tries"); do
        [ "$(vs_pixel "$mx" "$my")" = "$want" ] && return 0
        sleep 0.2
    done
    echo "middle is $(vs_pixel "$mx" "$my"), not $want"
    return 1
}
# vs_middle: the screen's middle as "X Y".
vs_middle() {
    local screen
    screen=$(xdpyinfo 2>/dev/null | awk '/dimensions:/ {print $2}')
    echo "$((${screen%x*} / 2)) $((${screen#*x} / 2))"
}
# vs_picture NAME COLOUR: a 320 x 240 BMP of one colour in $work.
vs_picture() {
    convert -size 320x240 xc:"$2" "BMP3:$work/$1"
}
# vs_slide SECTION PICTURE [LINE...]: a slide section with one picture object covering the
# slide; the lines go into the object (an Action=, for instance).
vs_slide() {
    local section=$1 picture=$2
    shift 2
    printf '%s\r\n' "[$section]" 'object p: Image' "ImageName=$picture" "$@" 'object k: KeyPoint' \
        'Time=0' 'end' 'end'
}
# vs_pack OUTPUT INI [KIVPACK OPTION...]: packs the show description and every BMP of $work
# onto a copy of the player.
vs_pack() {
    local out=$1 ini=$2 pictures=() f
    shift 2
    for f in "$work"/*.bmp; do
        pictures+=(--stored "$(basename "$f")" "$f")
    done
    "$build/../host/kivpack" pack --exe "$build/KivViewer.exe" "$@" --deflated Project.kiv "$ini" \
        "${pictures[@]}" "$out" >/dev/null
}
# vs_wait_window CAPTION [SECONDS]: the id of the first window with exactly that caption, or
# nothing after the time (ten seconds unless told).
vs_wait_window() {
    local id
    for _ in $(seq 1 $((${2:-10} * 5))); do
        id=$(xdotool search --name "^$1\$" 2>/dev/null | head -1)
        [ -n "$id" ] && { echo "$id"; return 0; }
        sleep 0.2
    done
    return 1
}
# vs_wait_file FILE [SECONDS]: waits until the file exists and is not empty.
vs_wait_file() {
    for _ in $(seq 1 $((${2:-10} * 5))); do
        [ -s "$1" ] && return 0
        sleep 0.2
    done
    return 1
}
