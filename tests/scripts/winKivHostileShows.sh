#!/usr/bin/env bash
# Hostile shows through the real player under Wine, one row of the table per show: each is
# made here, packed onto a copy of the player and played, then Escape is pressed. A row
# passes when the player shows its window, no box comes up but the "Slideshow Error" the
# player gives its users (an "Application Error" is an exception that got away), the
# committed private bytes of its process stay under the bound the whole time (sampled from
# outside by the probe, without pause, from when the window is made), a row that names its
# slides' colours shows each of them at its point of the view by its slide's start plus a
# slack, a row that names pictures shows each at its point in its own colour, and not the
# error picture, and shows the error picture where it names a picture one over a cap, and it
# ends with 0 within the bound after Escape (or by itself before). A row that names a
# companion shows its pictures at most a second after the companion did. Rows whose view is
# larger than the rig's screen play on a second X server of 3840 x 2160 with a Wine prefix of
# their own (copied from the rig's once and kept beside it: a prefix keeps the size of the
# screen its desktop started on). A row's name with "_gdi" at its end plays the same show
# with the software drawer. Arguments: the build folder and the source folder.
# KIV_HOSTILE_ROWS (names separated by blanks) plays only those rows (and their companions);
# KIV_HOSTILE_SHOTS names a folder for a shot of the screen of each row once it is checked.
# shellcheck disable=SC2054 # colours and points are words with commas: "R,G,B", "X,Y:R,G,B:TOL"
set -u
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
source "$src/tests/support/PlayerScript.sh"
cd "$work"

memory_bound=$((400 * 1024 * 1024))
# How long each show plays before Escape, and how long it may then take to end.
play_seconds=5
end_seconds=20
# Reads the screen of the display the row plays on (tests/support/ScreenPixels.py).
screen_pixels() { python3 "$src/tests/support/ScreenPixels.py" "$@"; }
# The time now in milliseconds.
now_ms() { local t=${EPOCHREALTIME/[.,]/}; echo $((t / 1000)); }

# ---- the shows: each row_NAME writes Project.kiv and its files and sets the row's settings

pack_options=()
# The show's size (its view: the window has no border and is as large as the show).
show_size=(320 240)
# Project.kiv of slides of the given colours (slideN.bmp), each showing its picture and then
# the lines of slide_objects (whole objects, keypoints and "end" included) and what the
# function slide_objects_fn prints for it. The slides last the given milliseconds each, or
# one after the other the numbers of a list ("500,3000,60000"); slide_start_ms has their
# starts, show_end_ms the end of the last.
slide_objects=()
slide_start_ms=()
write_objects() { # slide ms or list, repeat mode, colours...
    local repeat=$2 lengths count=$(($# - 2)) n end=0
    IFS=, read -ra lengths <<<"$1"
    shift 2
    write_pictures "$@"
    slide_start_ms=()
    {
        printf '%s\r\n' '[Main]' "opt_slidescount=$count" "opt_repeat=$repeat" \
            'opt_exefn=hostile.exe' "opt_scr_caption=$caption" "opt_scr_width=${show_size[0]}" \
            "opt_scr_height=${show_size[1]}" 'opt_scr_full=0'
        for n in $(seq 1 "$count"); do
            slide_start_ms+=("$end")
            end=$((end + ${lengths[n - 1]:-${lengths[-1]}}))
            printf '%s\r\n' "opt_synchpos$n=$end"
        done
        show_end_ms=$end
        [ ${#show_main[@]} -gt 0 ] && printf '%s\r\n' "${show_main[@]}"
        for n in $(seq 1 "$count"); do
            printf '%s\r\n' "[Slide$n]"
            [ ${#slide_extra[@]} -gt 0 ] && printf '%s\r\n' "${slide_extra[@]}"
            printf '%s\r\n' 'object p: Image' "ImageName=slide$n.bmp" 'object k: KeyPoint' \
                'Time=0' 'end' 'end'
            [ ${#slide_objects[@]} -gt 0 ] && printf '%s\r\n' "${slide_objects[@]}"
            [ -n "$slide_objects_fn" ] && "$slide_objects_fn" "$n"
        done
    } >"$work/Project.kiv"
}
# One picture object of the given name.
picture_object() { # name
    slide_objects=('object h: Image' "ImageName=$1" 'object hk: KeyPoint' 'Time=0' 'end' 'end')
}
# A function that prints further objects of the slide whose number it is given; none when
# empty.
slide_objects_fn=""
# The colours ("R,G,B") that slide_point of the view (its middle when empty) must show one
# after the other, one per slide from the first: each is due at its slide's start and may
# come at most slide_slack seconds late. Empty: the row's slide times are not checked.
slide_colours=()
slide_point=()
slide_slack=5
# Pictures that must be drawn: "X,Y:R,G,B:TOL" each, a point of the view and the colour the
# picture shows there within TOL per channel, all at once within picture_seconds of the
# player's start. The time they first did is the row's; a row with a companion (a row of the
# same show without what makes this one costly) must come at most companion_slack seconds
# after the companion's.
picture_points=()
picture_seconds=15
companion=""
companion_slack=1
# Rectangles of the view ("X Y W H") that must show the error picture: at least a fifth of
# their pixels are its blue.
error_areas=()
error_blue=0,0,255
# A show that ends by itself (its repeat mode "close"): it must end within that many seconds
# after its window came up; empty: it is ended with Escape after play_seconds.
ends_within=""
# "large": the row plays on the large screen.
row_screen=""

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
# btn.ini of a theme whose every piece of every state is the whole of one picture, square
# when no height is given.
write_theme() { # picture, width, height
    local state key
    for state in NormalState HoverState ClickState; do
        printf '%s\r\n' "[$state]"
        for key in LeftTop Top RightTop Right RightBottom Bottom LeftBottom Left Center; do
            printf '%s\r\n' "$key=$1,0,0,$2,${3:-$2}"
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

# Preset masks of 4000 x 4000, each under the cap and each its own name, forty on a slide of
# a 640 x 480 show, each drawn full view (480 x 480 in the middle): the slide picture shows
# beside them.
forty_masks_objects() { # slide
    local k
    for k in $(seq 1 40); do
        printf '%s\r\n' "object m$k: Image" \
            "ImageName=PresetedMask: 4000:4000:1:$(awk -v n=$((40 * $1 + k)) \
                'BEGIN { printf "%g", n / 2 }'):0" \
            "object mk$k: KeyPoint" 'Time=0' 'end' 'end'
    done
}
# The slide's colour (never the error picture's blue) is read at the top left, where neither
# the masks nor an error picture (as wide as the view, in its middle) show; the middle must
# be a mask's, white.
mask_view() {
    show_size=(640 480)
    slide_point=(40 40)
}
masks_shown=320,240:255,255,255:8
# Four slides of forty masks: the show plays to its end at most 8 s late.
row_forty_masks() {
    mask_view
    slide_objects_fn=forty_masks_objects
    slide_colours=("255,0,0 $masks_shown" "0,255,0 $masks_shown" "255,0,255 $masks_shown"
        "0,255,255 $masks_shown")
    slide_slack=8
    ends_within=$((8 + 8))
    write_objects 2000 close "#FF0000" "#00FF00" "#FF00FF" "#00FFFF"
}
# One slide of forty masks after a short one: it holds the show at most 2 s, so that it and
# the slide after it come at most 2 s late.
row_forty_masks_hold() {
    mask_view
    slide_objects_fn=second_slide_masks
    slide_colours=(255,0,0 "0,255,0 $masks_shown" 0,255,255)
    slide_slack=2
    write_objects 500,3000,60000 stop "#FF0000" "#00FF00" "#00FFFF"
}
second_slide_masks() { [ "$1" = 2 ] && forty_masks_objects "$1"; }

# The cap rows: a picture at its cap drawn at its own size ("FitMode" none, so that it is
# made at its cap), or at cap_scale percent of it, and on top of it, smaller, a picture one
# over the cap, which is refused. The first covers the middle of the 320 x 240 view in its
# own colour; the second's place, the view's top left quarter, shows the error picture.
cap_scale=100
cap_objects() { # name at the cap, name one over it, further lines of the first object...
    local at=$1 over=$2
    shift 2
    slide_objects=('object c: Image' "ImageName=$at" 'FitMode=None' "$@" 'object ck: KeyPoint'
        'Time=0' "ScaleX=$cap_scale" "ScaleY=$cap_scale" 'end' 'end' 'object o: Image'
        "ImageName=$over" 'object ok: KeyPoint' 'Time=0' 'ScaleX=40' 'ScaleY=40'
        'Position=-50,-50' 'end' 'end')
    error_areas=("60 50 40 20")
}
row_preset_mask_cap() { # a preset mask of 4096 x 4096, white all over the view
    cap_objects "PresetedMask: 4096:4096:1:0:0" "PresetedMask: 4096:4097:1:0:0"
    picture_points=(160,120:255,255,255:8 260,190:255,255,255:8)
    write_objects 60000 stop "#FF0000"
}
row_preset_strip_cap() { # a strip one row under the cap, shadowed: a shadow 32767 wide
    cap_objects "PresetedMask: 32767:512:0:0:0" "PresetedMask: 32767:513:0:0:0" 'ShadowEnable=1'
    picture_points=(160,120:255,255,255:8 260,190:255,255,255:8)
    write_objects 60000 stop "#FF0000"
}
# A white border of 4068 pixels around a green picture of 64 x 48: 8200 x 8184, the most
# under the cap; 4069 is over it. Drawn at a quarter of its size (made at its cap it would
# take 256 MiB alone), the picture is 16 x 12 in the middle, green 4 pixels right of it, and
# the border white 20 pixels right and 80 below.
row_border_cap() {
    convert -size 64x48 xc:'#00FF00' BMP3:framed.bmp
    cap_scale=25
    cap_objects "PictureWithBorder: 8475:255:255:255:255:0:0:0:0:1:framed.bmp" \
        "PictureWithBorder: 8477.083333:255:255:255:255:0:0:0:0:1:framed.bmp"
    picture_points=(160,120:0,255,0:24 164,120:0,255,0:24 180,120:255,255,255:8
        160,200:255,255,255:8)
    write_objects 60000 stop "#FF0000"
    pack_options=(--stored framed.bmp framed.bmp)
}
# A theme of 4096 x 4096 pieces makes a face at the cap; one of 4096 x 4097 pieces one over
# it. A button's height follows the view's: scaled by 4096 / 240 both are drawn at their own
# size, the face green all over the view.
row_button_face_cap() {
    local theme side
    for theme in cap over; do
        side=4096
        [ $theme = over ] && side=4097
        mkdir -p "$theme"
        convert -size "4096x$side" xc:'#00FF00' -quality 90 "$theme/face.jpg"
        write_theme face.jpg 4096 "$side"
        mv btn.ini "$theme/btn.ini"
        pack_options+=(--stored "themes\\$theme\\btn.ini" "$theme/btn.ini"
            --stored "themes\\$theme\\face.jpg" "$theme/face.jpg")
    done
    show_main=('PathToButtons=themes\')
    slide_objects=('object b: Button' 'Theme=cap' 'object bk: KeyPoint' 'Time=0'
        'ScaleX=1706.667' 'ScaleY=1706.667' 'end' 'end' 'object o: Button' 'Theme=over'
        'object ok: KeyPoint' 'Time=0' 'ScaleX=1706.667' 'ScaleY=1706.667' 'Position=-50,-50'
        'end' 'end')
    error_areas=("60 50 40 20")
    picture_points=(160,120:0,255,0:16 260,190:0,255,0:16)
    write_objects 60000 stop "#FF0000"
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
    slide_colours=(255,0,255)
    write_objects 3000 stop "#FF0000"
}
photo_colours=("#00FFFF" "#FFFF00" "#808080" "#FF00FF")

# Six camera photos, 6000 x 4000 JPEGs of a gradient under noise (decoded at the cost of real
# ones), in a 3 x 2 grid at 30 % on the first slide of a show of 1920 x 1080 or 3840 x 2160,
# with or without a frame and a shadow. The middle of each cell shows its photo's colour.
camera_colours=(200,120,40 40,160,80 160,60,160 60,140,200 200,200,200 120,80,40)
camera_photos() { # the photos' own object lines...
    local n x y px w=${show_size[0]} h=${show_size[1]} c lo hi
    slide_objects=()
    picture_points=()
    # Made once for all the rows, side by side.
    local making=()
    for n in 1 2 3 4 5 6; do
        c=${camera_colours[n - 1]}
        [ -e "$work/camera$n.jpg" ] && continue
        lo=$(awk -F, '{ printf "#%02X%02X%02X", $1 + 20, $2 + 10, $3 + 10 }' <<<"$c")
        hi=$(awk -F, '{ printf "#%02X%02X%02X", $1 - 20, $2 - 10, $3 - 10 }' <<<"$c")
        convert -size 6000x4000 "gradient:$lo-$hi" -attenuate 0.5 +noise Gaussian \
            -quality 90 "$work/camera$n.jpg" &
        making+=($!)
    done
    [ ${#making[@]} -gt 0 ] && wait "${making[@]}"
    for n in 1 2 3 4 5 6; do
        c=${camera_colours[n - 1]}
        x=$(((n - 1) % 3))
        y=$(((n - 1) / 3))
        # Cell centres at a sixth, a half and five sixths of the width, a quarter and three
        # quarters of the height; a position of 100 % is half the view.
        px=$(awk -v x=$x 'BEGIN { printf "%.3f", (x - 1) * 200 / 3 }')
        slide_objects+=("object c$n: Image" "ImageName=camera$n.jpg" "$@" "object ck$n: KeyPoint"
            'Time=0' 'ScaleX=30' 'ScaleY=30' "Position=$px,$((y * 100 - 50))" 'end' 'end')
        picture_points+=("$((w * (2 * x + 1) / 6)),$((h * (2 * y + 1) / 4)):$c:40")
        pack_options+=(--stored "camera$n.jpg" "$work/camera$n.jpg")
    done
    row_screen=large
    picture_seconds=20
    play_seconds=0
    write_objects 60000 stop "#303030"
}
row_plain_photos_1080() { show_size=(1920 1080) && camera_photos; }
framed_photos() { camera_photos 'EnableBorder=1' 'ShadowEnable=1'; }
row_framed_photos_1080() { show_size=(1920 1080) && framed_photos; }
row_plain_photos_2160() { show_size=(3840 2160) && camera_photos; }
row_framed_photos_2160() { show_size=(3840 2160) && framed_photos; }

rows=(masks preset_mask border button_face exif music_list slide_sound skin mosaic forty_masks
    forty_masks_gdi forty_masks_hold forty_masks_hold_gdi preset_mask_cap preset_strip_cap
    border_cap button_face_cap ordinary_photos framed_photos_1080 framed_photos_1080_gdi
    framed_photos_2160 framed_photos_2160_gdi)
[ -n "${KIV_HOSTILE_ROWS:-}" ] && read -ra rows <<<"$KIV_HOSTILE_ROWS"

# ---- the large screen: its own X server and Wine prefix, made when a row first needs it

normal_display=$DISPLAY
normal_prefix=$WINEPREFIX
large_prefix=$WINEPREFIX-large
large_display=""
large_xvfb=""
large_screen_start() {
    [ -n "$large_display" ] && return 0
    # The copy is made again when the rig's prefix was made after it.
    if [ ! -e "$large_prefix/.copied" ] ||
        [ "$normal_prefix/.ready" -nt "$large_prefix/.copied" ]; then
        rm -rf "$large_prefix" "$large_prefix.new"
        cp -a "$normal_prefix" "$large_prefix.new" && touch "$large_prefix.new/.copied" &&
            mv "$large_prefix.new" "$large_prefix" || return 1
    fi
    # The server takes a free display number and writes it.
    Xvfb -displayfd 3 -screen 0 3840x2160x24 -nolisten tcp 3>"$work/display.txt" \
        </dev/null >/dev/null 2>&1 &
    large_xvfb=$!
    for _ in $(seq 1 100); do
        [ -s "$work/display.txt" ] && break
        sleep 0.1
    done
    [ -s "$work/display.txt" ] || return 1
    large_display=:$(head -1 "$work/display.txt")
    (
        export WINEPREFIX=$large_prefix KIV_DISPLAY=$large_display
        source "$src/scripts/services.sh"
        kiv_services_start
    )
}
large_screen_stop() {
    [ -n "$large_xvfb" ] || return 0
    WINEPREFIX=$large_prefix wineserver -k </dev/null >/dev/null 2>&1
    kill "$large_xvfb" 2>/dev/null
}
trap 'large_screen_stop; player_cleanup' EXIT
# Points the player, the probe and the screen readers at the row's screen.
use_screen() { # "large" or empty
    if [ "$1" = large ]; then
        large_screen_start || return 1
        export DISPLAY=$large_display WINEPREFIX=$large_prefix
    else
        export DISPLAY=$normal_display WINEPREFIX=$normal_prefix
    fi
}

# ---- playing one row

failures=()
# Notes a failure of the row being played.
row_failed() { # reason...
    echo "FAILED: $row: $*"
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
# Seconds (with tenths) from one time in milliseconds to another.
seconds_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (b - a) / 1000 }'; }

# The view's left and top on the screen and its size, from the probe's window line.
view=()
# Points of the view ("X,Y:R,G,B:TOL") as points of the screen, in screen_points.
screen_points=()
on_screen() { # points...
    local point x y rest
    screen_points=()
    for point in "$@"; do
        IFS=, read -r x y rest <<<"${point%%:*}"
        screen_points+=("$((view[0] + x)),$((view[1] + y)):${point#*:}")
    done
}
# Checks that slide_point shows slide_colours in turn, each by its due time plus
# slide_slack, counted from when the window came up. An entry of slide_colours is the
# colour ("R,G,B"), then points of the view ("X,Y:R,G,B:TOL") that must show theirs at once.
check_slide_times() { # ms when the window came up
    local i due seen late colour extra
    local x=${slide_point[0]:-$((view[2] / 2))} y=${slide_point[1]:-$((view[3] / 2))}
    for i in "${!slide_colours[@]}"; do
        read -r colour extra <<<"${slide_colours[i]}"
        # shellcheck disable=SC2086 # the points are words
        on_screen "$x,$y:$colour:8" $extra
        due=$(($1 + slide_start_ms[i] + slide_slack * 1000))
        seen=$(screen_pixels until $((due > $(now_ms) ? due - $(now_ms) : 0)) "${screen_points[@]}")
        if [[ $seen == at* ]]; then
            echo "$row: slide $((i + 1)) showed after $(seconds_between "$1" "${seen#at }") s," \
                "due after $(seconds_between 0 "${slide_start_ms[i]}") s"
        else
            # How late it comes, for the record: up to ten seconds more.
            late=$(screen_pixels until 10000 "${screen_points[@]}")
            [[ $late == at* ]] && late="it showed after $(seconds_between "$1" "${late#at }") s" ||
                late="not in 10 s more either"
            row_failed "slide $((i + 1)) not shown $slide_slack s after its start:" \
                "$x,$y:$colour $extra show ${seen#timeout }; $late"
            return
        fi
    done
}
# Checks that the pictures show at picture_points, within picture_seconds of the player's
# start, and that the error picture shows in error_areas then; notes the time in shown_at.
declare -A shown_at
check_pictures() { # ms when the player started
    local seen area x y w h blue
    if [ ${#picture_points[@]} -gt 0 ]; then
        on_screen "${picture_points[@]}"
        seen=$(screen_pixels until $(($1 + picture_seconds * 1000 - $(now_ms))) \
            "${screen_points[@]}")
        if [[ $seen == at* ]]; then
            shown_at[$row]=$(seconds_between "$1" "${seen#at }")
            echo "$row: the pictures showed after ${shown_at[$row]} s"
        else
            row_failed "the pictures not shown ${picture_seconds} s after the start:" \
                "${picture_points[*]} show ${seen#timeout }"
        fi
    fi
    for area in "${error_areas[@]}"; do
        read -r x y w h <<<"$area"
        blue=$(screen_pixels share $((view[0] + x)) $((view[1] + y)) "$w" "$h" "$error_blue" 24)
        awk -v b="$blue" 'BEGIN { exit !(b >= 0.2) }' ||
            row_failed "no error picture at $area (blue share $blue)"
    done
    if [ -n "$companion" ] && [ -n "${shown_at[$row]:-}" ]; then
        if [ -z "${shown_at[$companion]:-}" ]; then
            row_failed "its companion $companion showed no time"
        elif ! awk -v a="${shown_at[$row]}" -v b="${shown_at[$companion]}" -v s="$companion_slack" \
            'BEGIN { exit !(a <= b + s) }'; then
            row_failed "the pictures showed ${shown_at[$row]} s after the start, more than" \
                "$companion_slack s after $companion's ${shown_at[$companion]} s"
        fi
    fi
}

# Companions: a row of the same show without what makes the row costly, played first.
declare -A companion_of=([framed_photos_1080]=plain_photos_1080
    [framed_photos_2160]=plain_photos_2160)
played=()

play_row() {
    local name=${row%_gdi} switches=()
    [ "$name" != "$row" ] && switches=(-gdi)
    show_main=()
    slide_extra=()
    slide_objects=()
    pack_options=()
    slide_objects_fn=""
    slide_colours=()
    slide_point=()
    slide_slack=5
    picture_points=()
    error_areas=()
    ends_within=""
    row_screen=""
    show_size=(320 240)
    cap_scale=100
    play_seconds=5
    picture_seconds=15
    companion=${companion_of[$name]:-}
    [ -n "$companion" ] && companion+=${row#"$name"}
    played+=("$row")
    "row_$name"
    use_screen "$row_screen" || { row_failed "no large screen"; return; }
    local exe="$row.exe" peak=0 word _ code watch_ms
    "$packer" pack --exe "$build/KivViewer.exe" "${pack_options[@]}" \
        --deflated Project.kiv "$work/Project.kiv" \
        $(for f in "$work"/slide*.bmp; do printf -- '--stored %s %s ' "$(basename "$f")" "$f"; done) \
        "$exe" >/dev/null || { row_failed "the show could not be packed"; return; }
    rm -f "$work"/slide*.bmp
    local start_ms
    start_ms=$(now_ms)
    start_wine "$exe" "${switches[@]}"
    local pid=$! started=$SECONDS watcher="" window
    # The probe samples the private bytes without pause from when the window is made (off
    # screen still, while the first slide is made) until the player ends.
    watch_ms=$((30 + picture_seconds + play_seconds + ${ends_within:-0} + end_seconds + 30))
    watch_ms=$((watch_ms * 1000))
    timeout $((2 * watch_ms / 1000 + 20)) wine "$probe" watch "$caption" "$watch_ms" \
        >watch.txt 2>/dev/null &
    watcher=$!
    window=$(probe window "$caption" 30000)
    local window_ms left top cw ch
    window_ms=$(now_ms)
    if [[ $window != window* ]]; then
        watch_boxes
        kill -0 "$pid" 2>/dev/null && row_failed "no window within 30 s" ||
            row_failed "the player ended without a window"
    else
        read -r _ left top _ _ _ cw ch _ <<<"$window"
        view=("$left" "$top" "$cw" "$ch")
        echo "$row: the window came up after $(seconds_between "$start_ms" "$window_ms") s"
        [ "$cw $ch" = "${show_size[*]}" ] ||
            row_failed "the view is $cw x $ch, not the show's ${show_size[0]} x ${show_size[1]}"
        [ ${#slide_colours[@]} -gt 0 ] && check_slide_times "$window_ms"
        check_pictures "$start_ms"
        [ -n "${KIV_HOSTILE_SHOTS:-}" ] && import -window root "$KIV_HOSTILE_SHOTS/$row.png"
    fi
    if [ -n "$ends_within" ]; then
        while [ $(($(now_ms) - window_ms)) -lt $((ends_within * 1000)) ] &&
            kill -0 "$pid" 2>/dev/null; do
            watch_boxes
            sleep 0.5
        done
        if kill -0 "$pid" 2>/dev/null; then
            row_failed "still playing $ends_within s after its window came up"
        else
            echo "$row: ended by itself $(seconds_between "$window_ms" "$(now_ms)") s after its" \
                "window came up, its slides lasting $(seconds_between 0 "$show_end_ms") s"
        fi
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
    # The watch ends with the player; one that never found its window is stopped.
    for _ in $(seq 1 50); do
        kill -0 "$watcher" 2>/dev/null || break
        sleep 0.1
    done
    kill "$watcher" 2>/dev/null
    wait "$watcher"
    read -r word peak _ < <(tr -d '\r' <watch.txt)
    [ "$word" = watch ] || row_failed "the probe could not watch the player: ${word:-nothing}"
    echo "$row: peak private bytes ${peak:-0}, ended with $code after $((SECONDS - started)) s"
    [ "${peak:-0}" -le "$memory_bound" ] ||
        row_failed "private bytes reached $peak, above $memory_bound"
    case $code in
    0) ;;
    124) row_failed "still running $end_seconds s after Escape" ;;
    *) row_failed "ended with $code" ;;
    esac
}

for want in "${rows[@]}"; do
    name=${want%_gdi}
    for row in ${companion_of[$name]:+"${companion_of[$name]}${want#"$name"}"} "$want"; do
        [[ " ${played[*]} " == *" $row "* ]] && continue
        play_row
        [[ " ${failures[*]} " == *" $row "* ]] || echo "$row: passed"
    done
done
[ $fail -eq 0 ] && echo "winKivHostileShows: all rows passed"
exit $fail
