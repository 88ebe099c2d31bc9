#!/usr/bin/env bash
# Hostile shows through the real player under Wine, one row of the table per show: each is
# made here, small, packed onto a copy of the player and played for a few seconds, then
# Escape is pressed. A row passes when the player shows its window, no box comes up but the
# "Slideshow Error" the player gives its users (an "Application Error" is an exception that
# got away), the committed private bytes of its process stay under the bound the whole time
# (sampled from outside by the probe, without pause), a row that names its slides' colours
# shows each of them in the middle of the window by its slide's start plus a slack, and it
# ends with 0 within the bound after Escape (or by itself before). Arguments: the build
# folder and the source folder. KIV_HOSTILE_ROWS (names separated by blanks) plays only those
# rows.
set -u
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
source "$src/tests/support/PlayerScript.sh"
cd "$work"

memory_bound=$((400 * 1024 * 1024))
# How long each show plays before Escape, and how long it may then take to end.
play_seconds=5
end_seconds=20

# ---- the shows: each row_NAME writes Project.kiv and its files and sets pack_options

pack_options=()
# Project.kiv of slides of the given colours (slideN.bmp), each showing its picture and then
# the lines of slide_objects (whole objects, keypoints and "end" included).
slide_objects=()
write_objects() { # slide ms, repeat mode, colours...
    local ms=$1 repeat=$2
    shift 2
    write_pictures "$@"
    local count=$# n
    {
        printf '%s\r\n' '[Main]' "opt_slidescount=$count" "opt_repeat=$repeat" \
            'opt_exefn=hostile.exe' "opt_scr_caption=$caption" 'opt_scr_width=320' \
            'opt_scr_height=240' 'opt_scr_full=0'
        for n in $(seq 1 "$count"); do printf '%s\r\n' "opt_synchpos$n=$((ms * n))"; done
        [ ${#show_main[@]} -gt 0 ] && printf '%s\r\n' "${show_main[@]}"
        for n in $(seq 1 "$count"); do
            printf '%s\r\n' "[Slide$n]"
            [ ${#slide_extra[@]} -gt 0 ] && printf '%s\r\n' "${slide_extra[@]}"
            printf '%s\r\n' 'object p: Image' "ImageName=slide$n.bmp" 'object k: KeyPoint' \
                'Time=0' 'end' 'end'
            [ ${#slide_objects[@]} -gt 0 ] && printf '%s\r\n' "${slide_objects[@]}"
            [ -n "$first_slide_objects" ] && [ "$n" = 1 ] && "$first_slide_objects"
        done
    } >"$work/Project.kiv"
}
# One picture object of the given name.
picture_object() { # name
    slide_objects=('object h: Image' "ImageName=$1" 'object hk: KeyPoint' 'Time=0' 'end' 'end')
}
# A function that prints further objects of the first slide only; none when empty.
first_slide_objects=""
# The colours the middle of the window must show one after the other, one per slide of
# slide_ms: each is due at its slide's start and may come at most slide_slack seconds late.
# Empty: the row's slide times are not checked.
slide_colours=()
slide_ms=0
slide_slack=5

row_masks() { # a mask of a mask of a mask ... three thousand deep
    picture_object "$(printf 'Mask: %.0s' $(seq 1 3000))"
    write_objects 60000 stop "#FF0000"
}
row_preset_mask() {
    picture_object "PresetedMask: 32767:32767:1:0:0"
    write_objects 60000 stop "#FF0000"
}
row_border() { # a border of 16000 %
    picture_object "PictureWithBorder: 16000:0:0:255:255:0:0:0:0:1:slide1.bmp"
    write_objects 60000 stop "#FF0000"
}
# btn.ini of a theme whose every piece of every state is the whole of one square picture.
write_theme() { # picture, side
    local state key
    for state in NormalState HoverState ClickState; do
        printf '%s\r\n' "[$state]"
        for key in LeftTop Top RightTop Right RightBottom Bottom LeftBottom Left Center; do
            printf '%s\r\n' "$key=$1,0,0,$2,$2"
        done
    done >btn.ini
}
row_button_face() { # a theme whose pieces make a face of 16384 x 16384
    convert -size 8x8 xc:'#00FF00' BMP3:face.bmp
    write_theme face.bmp 16384
    show_main=('PathToButtons=themes\')
    slide_objects=('object b: Button' 'Theme=huge' 'object bk: KeyPoint' 'Time=0' 'end' 'end')
    write_objects 60000 stop "#FF0000"
    pack_options=(--stored 'themes\huge\btn.ini' btn.ini --stored 'themes\huge\face.bmp' face.bmp)
}
row_exif() { # a JPEG whose Exif directory claims 65535 comments of 10000 bytes each
    convert -size 64x48 xc:'#0000FF' exif-base.jpg
    python3 - exif-base.jpg exif.jpg <<'EOF'
import struct, sys
jpeg = open(sys.argv[1], 'rb').read()
assert jpeg[:2] == b'\xff\xd8'
# APP1 right after the start of image: "Exif", the TIFF header (offsets count from it) and
# a first directory whose one entry points at the Exif directory, placed after the end of
# the image where the decoder never looks.
tiff_start = 12
head_len = 2 + 6 + 8 + 2 + 12 + 4
body = jpeg[2:]
subifd = 2 + 2 + head_len + len(body) - tiff_start
tiff = b'II*\x00' + struct.pack('<I', 8) + struct.pack('<H', 1)
tiff += struct.pack('<HHII', 34665, 4, 1, subifd) + struct.pack('<I', 0)
app1 = b'\xff\xe1' + struct.pack('>H', head_len) + b'Exif\x00\x00' + tiff
count = 65535
text_at = subifd + 2 + count * 12 + 4
entries = struct.pack('<HHII', 37510, 7, 10000, text_at) * count
tail = struct.pack('<H', count) + entries + struct.pack('<I', 0) + b'ASCII\x00\x00\x00' + b'x' * 9992
open(sys.argv[2], 'wb').write(b'\xff\xd8' + app1 + body + tail)
EOF
    slide_objects=('object m: MainImage' 'ImageName=exif.jpg' 'object mk: KeyPoint' 'Time=0'
        'end' 'end' 'object t: Text' 'Text=<%MainImg.Exif.Comment%>' 'object tk: KeyPoint'
        'Time=0' 'end' 'end')
    write_objects 60000 stop "#FF0000"
    pack_options=(--stored exif.jpg exif.jpg)
}
# A second of tone for the sound rows.
tone() {
    [ -e tone.wav ] || sox -q -D -R -n -r 44100 -c 2 -b 16 -e signed-integer tone.wav \
        synth 1 sine 880 vol 0.3
}
row_music_list() { # a repeating list of one item of 1 ms and 4095 of none
    tone
    local k
    show_main=(opt_usemusic=1 opt_repeatmusic=1 opt_music_count=4096 opt_music1=tone.wav
        opt_lengthlist1=1)
    for k in $(seq 2 4096); do show_main+=("opt_music$k=tone.wav" "opt_lengthlist$k=0"); done
    write_objects 60000 stop "#FF0000"
    pack_options=(--stored tone.wav tone.wav)
}
row_slide_sound() { # a repeating show of 3 ms slides, each with its sound
    tone
    slide_extra=(Sound=tone.wav)
    write_objects 3 repeat "#FF0000" "#0000FF" "#00FF00"
    pack_options=(--stored tone.wav tone.wav)
}
row_skin() { # a panel and a logo placed far beyond any screen, at any scale
    convert -size 100x50 xc:'#808080' BMP3:cell.bmp
    convert -size 40x40 xc:'#FF00FF' BMP3:button.bmp
    {
        printf '%s\r\n' '[Common]' 'ColsCount=1' 'RowsCount=1' 'Style=fixed' \
            '[CellWithObjects]' 'Cell=1,1' '[Cell(1:1)]' 'Bounds=0,0,100,50' \
            'flnm_Texture=cell.bmp' '[Objects]' 'Count=1' '[Object1]' 'Left=2147483647' \
            'Top=-2147483648' '[Action-forward]' 'ActionType=forward' \
            'flnm_BtnTextureNormal=button.bmp' 'BtnTextureNormalBounds=0,0,40,40' \
            'flnm_BgTextureNormal=button.bmp' 'BgTextureNormalBounds=0,0,40,40'
    } >nav.ini
    show_main=(opt_fcp=1 opt_nav_inifile=nav.ini opt_nav_showbg=1 opt_nav_viewscale=1e30
        opt_nav_offset=-1e30 opt_cp=Bottom opt_newnavbuttons_count=1 opt_newnavbutton1=forward
        opt_logo=1 opt_logo_fn=button.bmp opt_logo_offset=1e30 opt_logo_size=1e30)
    write_objects 60000 stop "#FF0000"
    pack_options=(--stored nav.ini nav.ini --stored cell.bmp cell.bmp
        --stored button.bmp button.bmp)
}
row_mosaic() { # a mosaic of 1000 x 1000 cells between two slides, over and over
    show_main=(opt_fx_enable=1 opt_fx_time=2000)
    slide_extra=(UsePersonal=1 Pers_Effect=1 Effect_Class=1 EffectTime=2000
        EffectMosaicDX=1000 EffectMosaicDY=1000 EffectMosaicSC=50)
    write_objects 2500 repeat "#FF0000" "#0000FF"
}

# Forty preset masks of 4000 x 4000, each under the cap and each its own name, drawn small in
# a corner of the first slide: that slide and the next must still come on time.
forty_masks_objects() {
    local k
    for k in $(seq 1 40); do
        printf '%s\r\n' "object m$k: Image" "ImageName=PresetedMask: 4000:4000:1:$k:0" \
            "object mk$k: KeyPoint" 'Time=0' 'ScaleX=10' 'ScaleY=10' 'Position=-80,-80' 'end' \
            'end'
    done
}
row_forty_masks() {
    first_slide_objects=forty_masks_objects
    slide_ms=3000
    # The last slide is left out: at its end the show goes back to the first.
    slide_colours=("$red" "$blue")
    write_objects "$slide_ms" stop "#FF0000" "#0000FF" "#00FF00"
}
row_preset_mask_cap() { # the largest preset mask the cap lets through
    picture_object "PresetedMask: 4096:4096:1:0:0"
    write_objects 60000 stop "#FF0000"
}
row_preset_strip_cap() { # a strip one row under the cap, shadowed: a shadow 32767 wide
    slide_objects=('object h: Image' 'ImageName=PresetedMask: 32767:512:0:0:0' 'ShadowEnable=1'
        'object hk: KeyPoint' 'Time=0' 'end' 'end')
    write_objects 60000 stop "#FF0000"
}
row_border_cap() { # a border that makes 8232 x 8152 of the 320 x 240 slide, just under the cap
    picture_object "PictureWithBorder: 1648.333333:0:0:255:255:0:0:0:0:1:slide1.bmp"
    write_objects 60000 stop "#FF0000"
}
row_button_face_cap() { # a theme of 4096 x 4096 pieces: a face at the cap
    convert -size 4096x4096 xc:'#00FF00' -quality 90 face.jpg
    write_theme face.jpg 4096
    show_main=('PathToButtons=themes\')
    slide_objects=('object b: Button' 'Theme=cap' 'object bk: KeyPoint' 'Time=0' 'end' 'end')
    write_objects 60000 stop "#FF0000"
    pack_options=(--stored 'themes\cap\btn.ini' btn.ini --stored 'themes\cap\face.jpg' face.jpg)
}
# Four photos of 1600 x 1200 filling the view, each framed and shadowed, the top one magenta:
# an ordinary slide, which no budget may refuse.
row_ordinary_photos() {
    local n
    slide_objects=()
    for n in 1 2 3 4; do
        convert -size 1600x1200 "xc:${photo_colours[n - 1]}" "BMP3:photo$n.bmp"
        slide_objects+=("object f$n: Image" "ImageName=photo$n.bmp" 'EnableBorder=1'
            'ShadowEnable=1' "object fk$n: KeyPoint" 'Time=0' 'end' 'end')
        pack_options+=(--stored "photo$n.bmp" "photo$n.bmp")
    done
    slide_ms=3000
    slide_colours=("srgb(255,0,255)")
    write_objects "$slide_ms" stop "#FF0000"
}
photo_colours=("#00FFFF" "#FFFF00" "#808080" "#FF00FF")

rows=(masks preset_mask border button_face exif music_list slide_sound skin mosaic forty_masks
    preset_mask_cap preset_strip_cap border_cap button_face_cap ordinary_photos)
[ -n "${KIV_HOSTILE_ROWS:-}" ] && read -ra rows <<<"$KIV_HOSTILE_ROWS"

# ---- playing one row

failures=()
# Notes a failure of the row being played.
row_failed() { # reason
    echo "FAILED: $row: $1"
    failures+=("$row")
    fail=1
}
# Whether a box of that caption is up; it is answered with OK. Its text in $box_text.
box_up() { # caption
    box_text=$(probe box "$1" 0)
    [[ $box_text == text* ]]
}
# Any box that is not the player's own error for its users fails the row.
watch_boxes() {
    box_up "Slideshow Error" && echo "$row: the player reported: ${box_text#text }"
    box_up "Application Error" && row_failed "an Application Error box: ${box_text#text }"
}

# Checks that the middle of the window shows slide_colours in turn, each by its due time
# plus slide_slack, counted from when the window came up.
check_slide_times() { # window line, seconds when it came up
    local left top width height x y i due seen
    read -r _ left top width height _ <<<"$1"
    x=$((left + width / 2))
    y=$((top + height / 2))
    for i in "${!slide_colours[@]}"; do
        due=$(($2 + i * slide_ms / 1000 + slide_slack))
        seen=""
        while [ "$SECONDS" -le "$due" ]; do
            seen=$(pixel "$x" "$y")
            [ "$seen" = "${slide_colours[i]}" ] && break
            sleep 0.2
        done
        if [ "$seen" = "${slide_colours[i]}" ]; then
            echo "$row: slide $((i + 1)) showed after $((SECONDS - $2)) s"
        else
            row_failed "slide $((i + 1)) not shown ${slide_slack} s after its start (${seen:-nothing})"
            return
        fi
    done
}

play_row() {
    show_main=()
    slide_extra=()
    slide_objects=()
    pack_options=()
    first_slide_objects=""
    slide_colours=()
    slide_ms=0
    "row_$row"
    local exe="$row.exe" peak=0 word _ code
    "$packer" pack --exe "$build/KivViewer.exe" "${pack_options[@]}" \
        --deflated Project.kiv "$work/Project.kiv" \
        $(for f in "$work"/slide*.bmp; do printf -- '--stored %s %s ' "$(basename "$f")" "$f"; done) \
        "$exe" >/dev/null || { row_failed "the show could not be packed"; return; }
    rm -f "$work"/slide*.bmp
    start_wine "$exe"
    local pid=$! started=$SECONDS watcher="" window
    window=$(probe window "$caption" 30000)
    if [[ $window != window* ]]; then
        watch_boxes
        kill -0 "$pid" 2>/dev/null && row_failed "no window within 30 s" ||
            row_failed "the player ended without a window"
    else
        # The probe samples the private bytes without pause until the player ends.
        probe watch "$caption" $(((play_seconds + end_seconds + 30) * 1000)) >watch.txt &
        watcher=$!
        [ ${#slide_colours[@]} -gt 0 ] && check_slide_times "$window" "$SECONDS"
    fi
    while [ $((SECONDS - started)) -lt "$play_seconds" ] && kill -0 "$pid" 2>/dev/null; do
        watch_boxes
        sleep 0.5
    done
    if kill -0 "$pid" 2>/dev/null; then
        xdotool search --onlyvisible --name "^$caption\$" windowactivate --sync 2>/dev/null
        xdotool key Escape
    fi
    wait_exit "$pid" "$end_seconds"
    code=$?
    watch_boxes
    if [ "$code" = 124 ]; then
        probe close "$caption" >/dev/null
        wait_exit "$pid" 10 || kill "$pid" 2>/dev/null
    fi
    if [ -n "$watcher" ]; then
        wait "$watcher"
        read -r word peak _ <watch.txt
        [ "$word" = watch ] || row_failed "the probe could not watch the player: $word"
    fi
    echo "$row: peak private bytes ${peak:-0}, ended with $code after $((SECONDS - started)) s"
    [ "${peak:-0}" -le "$memory_bound" ] ||
        row_failed "private bytes reached $peak, above $memory_bound"
    case $code in
    0) ;;
    124) row_failed "still running $end_seconds s after Escape" ;;
    *) row_failed "ended with $code" ;;
    esac
}

for row in "${rows[@]}"; do
    play_row
    [[ " ${failures[*]} " == *" $row "* ]] || echo "$row: passed"
done
[ $fail -eq 0 ] && echo "winKivHostileShows: all rows passed"
exit $fail
