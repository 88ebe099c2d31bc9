#!/usr/bin/env bash
# Hostile shows through the real player under Wine, one row of the table per show: each is
# made here, packed onto a copy of the player and played, then Escape is pressed. A row
# passes when the player shows its window, no box comes up but the "Slideshow Error" the
# player gives its users (an "Application Error" is an exception that got away), the
# committed private bytes of its process stay under the bound the whole time (sampled from
# outside by the probe, without pause, from when the window is made), a row that names its
# slides' colours shows each of them at its point of the view by its slide's start plus a
# slack (a reel, counted from when its first slide showed, neither later nor earlier than
# the slack), a row that names pictures shows each at its point in its own colour, and not
# the error picture, and shows the error picture where it names a picture one over a cap, and
# it ends with 0 within the bound after Escape (or by itself before). A row that names a
# companion shows its pictures at most a second (or its own slack) after the companion did; a
# row that counts its masks draws as many as the player's log does not say it left out; a row
# that names a reference uses at most as much processor time as the reference did, or peaks
# at most peak_margin above the reference's private bytes; a reel that names a picture of one
# of its slides draws it while that slide shows. Rows whose view is larger than the rig's
# screen play on a second X server of 3840 x 2160 with a Wine prefix of their own (copied from
# the rig's once and kept beside it: a prefix keeps the size of the screen its desktop started
# on). A row's name with "_gdi" at its end plays the same show with the software drawer.
# Arguments: the build folder and the source folder.
# KIV_HOSTILE_ROWS (names separated by blanks) plays only those rows (and their companions);
# KIV_HOSTILE_SHOTS names a folder for a shot of the screen of each row once it is checked
# (and of each slide once it showed, or when it was due and had not);
# KIV_HOSTILE_LOGS a folder for the player's log of each row (every row then writes one).
# shellcheck disable=SC2054 # colours and points are words with commas: "R,G,B", "X,Y:R,G,B:TOL"
set -u
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
# The folders for shots and logs, as full paths: the rig plays in its work folder.
shots=${KIV_HOSTILE_SHOTS:+$(cd "$KIV_HOSTILE_SHOTS" && pwd)}
logs=${KIV_HOSTILE_LOGS:+$(cd "$KIV_HOSTILE_LOGS" && pwd)}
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
# "R,G,B" of a colour "#RRGGBB".
rgb() { printf '%d,%d,%d' "0x${1:1:2}" "0x${1:3:2}" "0x${1:5:2}"; }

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
# "1": the row is a reel, whose slides are timed from when its first showed (which must be
# within picture_seconds of the player's start) rather than from the window's coming up, and
# each may come neither later nor earlier than slide_slack seconds (a decimal) from its time.
reel=""
# A function called with the slide's index, its screen point ("X,Y:R,G,B:TOL"), the colour
# of the middle of the view at the look that first saw the slide and the clock time (in
# milliseconds) its time ends at, less the slack, as soon as it showed (a reel's slide that
# came late too, with no middle); none when empty.
slide_seen_fn=""
# A function that checks the row further once the player ended; none when empty.
row_checks_fn=""
# "1": the player writes its log as it goes (-filelog), into the row's name with ".log".
filelog=""
# Pictures that must be drawn: "X,Y:R,G,B:TOL" each, a point of the view and the colour the
# picture shows there within TOL per channel, all at once within picture_seconds of the
# player's start. The time they first did is the row's; a row with a companion (a row of the
# same show without what makes this one costly) must come at most companion_slack seconds
# after the companion's (a row may set its own).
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

# An image object of the picture of that name, with further lines of its key point.
image_object() { # object, picture, key point lines...
    printf '%s\r\n' "object $1: Image" "ImageName=$2" "object ${1}k: KeyPoint" 'Time=0' "${@:3}" \
        'end' 'end'
}
# Preset masks of 4000 x 4000, each under the cap and each its own name (its softness is half
# its number among the show's masks), the given number on a slide of a 640 x 480 show, each
# drawn full view (480 x 480 in the middle): the slide picture shows beside them.
preset_masks() { # count, slide
    local k
    for k in $(seq 1 "$1"); do
        image_object "m$k" "PresetedMask: 4000:4000:1:$(awk -v n=$(($1 * $2 + k)) \
            'BEGIN { printf "%g", n / 2 }'):0"
    done
}
forty_masks_objects() { preset_masks 40 "$1"; }
# The slide's colour (never the error picture's blue) is read at the top left, where neither
# the masks nor an error picture (as wide as the view, in its middle) show; the middle must
# be a mask's, white.
mask_view() {
    show_size=(640 480)
    slide_point=(40 40)
}
masks_shown=320,240:255,255,255:8
# Slide pictures black but for a strip of their colour at the left, a sixth of the 640 wide
# view, beside the masks.
strip_pictures() { # colours...
    local n=0 colour
    for colour in "$@"; do
        n=$((n + 1))
        convert -size 320x240 xc:black -fill "$colour" -draw 'rectangle 0,0 39,239' \
            "BMP3:$work/slide$n.bmp"
    done
}
# Counted masks: forty preset masks on a slide, each drawn at mask_opacity percent over the
# black of a strip picture, so that the middle of the view is the brighter the more masks
# are drawn. Each is its own picture, which the player's log tells by its width: the show's
# n-th mask is 4000 - n wide (its cost and its place in the view those of a 4000 x 4000).
mask_opacity=3
counted_masks() { # slide
    local k
    for k in $(seq 1 40); do
        image_object "m$k" "PresetedMask: $((4000 - 40 * ($1 - 1) - k)):4000:1:20:0" \
            "Opacity=$mask_opacity"
    done
}
# Four slides of forty counted masks: the show plays to its end at most 8 s late, and on each
# slide as many masks are drawn as the player's log does not say it left out, give or take
# one. The masks drawn are read from the middle's brightness by the mask steps of the row's
# drawer, at the last the slide kept for 0.2 s (a closing window may show a frame without
# its pictures); the masks left out are those of the slide's own whose last note in the log
# by then says they were left out, not that they were drawn after all.
row_forty_masks() {
    mask_view
    slide_objects_fn=counted_masks
    slide_colours=(255,0,0 0,255,0 255,0,255 0,255,255)
    slide_slack=8
    ends_within=$((8 + 8))
    slide_seen_fn=read_mask_count
    row_checks_fn=check_mask_counts
    filelog=1
    write_objects 2000 close "#FF0000" "#00FF00" "#FF00FF" "#00FFFF"
    strip_pictures "#FF0000" "#00FF00" "#FF00FF" "#00FFFF"
}
# What a counting row read of each slide, by slide index: the middle's colour at the slide's
# first look and at its last, and the masks the log left out by its end.
mask_middle=()
mask_left=()
read_mask_count() { # slide index, its screen point, the middle's colour at its first look
    local last
    read -r _ _ _ _ last < <(screen_pixels during 20000 200 "$2" / \
        "$((view[0] + view[2] / 2)),$((view[1] + view[3] / 2))")
    mask_middle[$1]="$3 $last"
    # A mask is left out when the log's last word of it says so: the drawer notes a picture
    # it left out once, and notes it again when it is drawn after all.
    mask_left[$1]=$(grep -aoE 'a picture of [0-9]* x 4000 (is left out|left out before is drawn)' \
        "$row.log" 2>/dev/null | awk -v s=$(($1 + 1)) '{ n = 4000 - $4
            if (n > 40 * (s - 1) && n <= 40 * s) out[n] = ($7 == "is") }
            END { for (n in out) left += out[n]; print left + 0 }')
}
# The brightness of the middle of a black view under 0 to 40 masks (its steps, blank
# separated), by the name of the row that read them.
declare -A mask_steps_of
# How many masks a colour shows: the step its red lies nearest; empty when it is no grey or
# lies past the last step by more than the last step.
masks_of_colour() { # colour, steps...
    local colour=$1
    shift
    awk -v c="$colour" 'BEGIN { best = -1 } {
        if (split(c, rgb, ",") != 3 || rgb[1] != rgb[2] || rgb[2] != rgb[3]) exit
        for (j = 1; j <= NF; j++) {
            d = rgb[1] - $j; if (d < 0) d = -d
            if (best < 0 || d < bestd) { best = j - 1; bestd = d }
        }
        if (rgb[1] > $NF + ($NF - $(NF - 1))) best = -1
        if (best >= 0) print best }' <<<"$*"
}
check_mask_counts() {
    local steps=${mask_steps_of[${steps_of[${row%_gdi}]}${row#"${row%_gdi}"}]:-}
    local i first last drawn at_first left
    [ -n "$steps" ] || { row_failed "no mask steps to count the masks by"; return; }
    for i in "${!slide_colours[@]}"; do
        read -r first last <<<"${mask_middle[i]:-none none}"
        at_first=$(masks_of_colour "$first" "$steps")
        drawn=$(masks_of_colour "$last" "$steps")
        left=${mask_left[i]:-0}
        echo "$row: slide $((i + 1)): ${at_first:-?} masks drawn at first ($first)," \
            "${drawn:-?} at last ($last); the log left out $left"
        if [ -z "$drawn" ]; then
            row_failed "slide $((i + 1)): the middle's $last is no count of masks"
        elif [ $((drawn + left - 40)) -gt 1 ] || [ $((drawn + left - 40)) -lt -1 ]; then
            row_failed "slide $((i + 1)): $drawn masks drawn, but the log left out $left of 40"
        fi
    done
}
# The mask steps: a black view (a strip picture) with cells of 80 x 68 in six columns and
# seven rows over the masks' part of it, cell j from the top left holding j preset masks of
# 64 x 64 drawn 48 x 48 at mask_opacity percent over each other (all one picture: small and
# cheap, every one is drawn), cell 0 none. They blend as the counted masks do at the middle
# of theirs, where those are white too: the brightness of the middle of cell j is that of j
# masks drawn in this renderer, and it must grow with each.
mask_cell() { # cell: its middle in the view, "X Y"
    echo "$((120 + 80 * ($1 % 6))) $((34 + 68 * ($1 / 6)))"
}
mask_step_objects() {
    local j k x y
    for j in $(seq 1 40); do
        read -r x y < <(mask_cell "$j")
        for k in $(seq 1 "$j"); do
            image_object "s${j}_$k" "PresetedMask: 64:64:1:0:0" "Opacity=$mask_opacity" \
                'ScaleX=10' 'ScaleY=10' "Position=$(awk -v x="$x" -v y="$y" \
                    'BEGIN { printf "%.3f,%.3f", (x - 320) / 3.2, (y - 240) / 2.4 }')"
        done
    done
}
row_mask_steps() {
    mask_view
    slide_objects_fn=mask_step_objects
    slide_colours=(255,0,0)
    slide_seen_fn=read_mask_steps
    play_seconds=0
    write_objects 60000 stop "#FF0000"
    strip_pictures "#FF0000"
}
read_mask_steps() {
    local j x y points=() steps="" last="" grey=1 r g b
    for j in $(seq 0 40); do
        read -r x y < <(mask_cell "$j")
        points+=("$((view[0] + x)),$((view[1] + y))")
    done
    # The cells are read until two looks half a second apart agree.
    for _ in $(seq 1 20); do
        sleep 0.5
        steps=$(screen_pixels at "${points[@]}" | tr '\n' ' ')
        [ "$steps" = "$last" ] && break
        last=$steps
    done
    read -ra points <<<"$steps"
    steps=""
    for j in $(seq 0 40); do
        r=${points[3 * j]:-0} g=${points[3 * j + 1]:-0} b=${points[3 * j + 2]:-0}
        [ "$r" = "$g" ] && [ "$g" = "$b" ] || grey=0
        steps+="${steps:+ }$r"
    done
    echo "$row: the middle of 0 to 40 masks shows $steps"
    [ $grey = 1 ] || row_failed "the masks' cells are not grey: $(screen_pixels at "${points[@]}")"
    awk '{ for (j = 2; j <= NF; j++) if ($j <= $(j - 1)) exit 1 }' <<<"$steps" ||
        row_failed "the masks' brightness does not grow with each of them"
    mask_steps_of[$row]=$steps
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
# The photos' colours: two sets of six that take turns from slide to slide in the reels, so
# that no point shows one colour on two slides in a row. Each channel is 40, 120 or 200: any
# two colours differ by 80 in a channel, twice the 40 a photo's point allows for its noise
# and gradient, and each differs by more than 40 in a channel from every slide colour of the
# reels and from every grey (the masks under reel_masks' photos), so that a photo left out
# never passes for one drawn.
photo_sets=("200,40,40 40,200,40 40,40,200 200,200,40 200,40,200 40,200,200"
    "200,120,40 40,200,120 120,40,200 200,40,120 40,120,200 120,200,40")
photo_tolerance=40
# The colours of a slide's photos in a reel, blank separated.
slide_photo_colours() { # slide
    echo "${photo_sets[($1 - 1) % ${#photo_sets[@]}]}"
}
# The file of the n-th photo of the given stem in the colours of a slide.
photo_file() { # stem, slide, n
    echo "$work/$1-$((($2 - 1) % ${#photo_sets[@]}))-$3.jpg"
}
# Six photos of the given size in each set of photo_sets, photo_file's: made once for all the
# rows, side by side.
make_photos() { # stem, size
    local s n c lo hi colours making=()
    for s in $(seq 1 ${#photo_sets[@]}); do
        read -ra colours <<<"$(slide_photo_colours "$s")"
        for n in 1 2 3 4 5 6; do
            c=${colours[n - 1]}
            [ -e "$(photo_file "$1" "$s" "$n")" ] && continue
            lo=$(awk -F, '{ printf "#%02X%02X%02X", $1 + 20, $2 + 10, $3 + 10 }' <<<"$c")
            hi=$(awk -F, '{ printf "#%02X%02X%02X", $1 - 20, $2 - 10, $3 - 10 }' <<<"$c")
            convert -size "$2" "gradient:$lo-$hi" -attenuate 0.5 +noise Gaussian \
                -quality 90 "$(photo_file "$1" "$s" "$n")" &
            making+=($!)
        done
    done
    [ ${#making[@]} -gt 0 ] && wait "${making[@]}"
}
# The object lines of six pictures in the grid, the n-th from the top left the picture whose
# name is the pattern with n for its "@", with the pictures' own further lines: in
# grid_lines, and the points of the view that show the n-th of the given colours, within the
# tolerance, in grid_points.
grid_lines=()
grid_points=()
photo_grid() { # name pattern, colours (six "R,G,B", blank separated), tolerance, lines...
    local pattern=$1 colours tolerance=$3 n x y px at w=${show_size[0]} h=${show_size[1]}
    read -ra colours <<<"$2"
    shift 3
    grid_lines=()
    grid_points=()
    for n in 1 2 3 4 5 6; do
        x=$(((n - 1) % 3))
        y=$(((n - 1) / 3))
        # Cell centres at a sixth, a half and five sixths of the width, a quarter and three
        # quarters of the height; a position of 100 % is half the view.
        px=$(awk -v x=$x 'BEGIN { printf "%.3f", (x - 1) * 200 / 3 }')
        grid_lines+=("object c$n: Image" "ImageName=${pattern//@/$n}" "$@" "object ck$n: KeyPoint"
            'Time=0' 'ScaleX=30' 'ScaleY=30' "Position=$px,$((y * 100 - 50))" 'end' 'end')
        at="$((w * (2 * x + 1) / 6)),$((h * (2 * y + 1) / 4))"
        grid_points+=("$at:${colours[n - 1]}:$tolerance")
    done
}
camera_photos() { # the photos' own object lines...
    local n
    make_photos camera 6000x4000
    photo_grid camera@.jpg "$(slide_photo_colours 1)" "$photo_tolerance" "$@"
    slide_objects=("${grid_lines[@]}")
    picture_points=("${grid_points[@]}")
    for n in 1 2 3 4 5 6; do
        pack_options+=(--stored "camera$n.jpg" "$(photo_file camera 1 "$n")")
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
# At 3840 x 2160 the frames and shadows of six photos cost about a second more than the plain
# photos under Direct3D through the software OpenGL here, up to two when the machine is busy;
# a slide they held as they once did (for more than 2.5 s) still fails.
row_framed_photos_2160() {
    show_size=(3840 2160) && framed_photos
    companion_slack=2.5
}

# Reels: slides of 3 s (or of the lengths given, as write_objects takes them), each of
# pictures of its own, in reel_colours. A slide shows when its colour is at slide_point (by
# default at the left of the view's middle, a sixteenth of its width in: beside the masks,
# between the rows of pictures) and its pictures' colours at theirs, all at once: the points
# ("X,Y:R,G,B:TOL") that the given function puts into reel_points for the slide's number.
reel_colours=("#FF0000" "#00FF00" "#FF00FF" "#00FFFF" "#FFFF00" "#FF8000" "#80FF00" "#8000FF"
    "#FF0080" "#00FF80" "#0080FF" "#804000" "#008040" "#400080" "#808000" "#800040")
reel_points=()
reel_slides() { # slides, the function of the slides' points, lengths (3000 unless given),
    # repeat mode (stop unless given)
    local n colours=()
    slide_colours=()
    for n in $(seq 1 "$1"); do
        reel_points=()
        "$2" "$n"
        colours+=("${reel_colours[n - 1]}")
        slide_colours+=("$(rgb "${reel_colours[n - 1]}") ${reel_points[*]}")
    done
    [ ${#slide_point[@]} -gt 0 ] || slide_point=($((show_size[0] / 16)) $((show_size[1] / 2)))
    reel=1
    slide_slack=0.5
    picture_seconds=30
    play_seconds=0
    write_objects "${3:-3000}" "${4:-stop}" "${colours[@]}"
}
# Six photos of the given size stored under the names STEMs_n.jpg for each slide s, in the
# slide's colours.
reel_photos() { # stem, size, slides
    local s n
    make_photos "$1" "$2"
    for s in $(seq 1 "$3"); do
        for n in 1 2 3 4 5 6; do
            pack_options+=(--stored "$1${s}_$n.jpg" "$(photo_file "$1" "$s" "$n")")
        done
    done
}
photo_points() { # slide
    photo_grid "" "$(slide_photo_colours "$1")" "$photo_tolerance"
    reel_points=("${grid_points[@]}")
}
# The object lines of a slide's six photos STEMs_n.jpg, framed and shadowed, in the grid.
framed_photo_lines() { # stem, slide
    photo_grid "$1$2_@.jpg" "$(slide_photo_colours "$2")" "$photo_tolerance" 'EnableBorder=1' \
        'ShadowEnable=1'
    printf '%s\r\n' "${grid_lines[@]}"
}
# Sixteen slides, each of ten preset masks (as the forty masks' are) under six framed,
# shadowed photos of 12 MP in the grid, 640 x 480.
reel_masks_slide() { # slide
    preset_masks 10 "$1"
    framed_photo_lines reel "$1"
}
row_reel_masks() {
    show_size=(640 480)
    reel_photos reel 4000x3000 16
    slide_objects_fn=reel_masks_slide
    reel_slides 16 photo_points
}
# Eight slides of six framed, shadowed camera photos of 24 MP in the grid, 1920 x 1080. The
# slide pictures, 4 : 3, leave the sides of the view black: the slide's colour is read
# between the first two cells.
reel_photos_slide() { framed_photo_lines camera "$1"; }
row_reel_photos() {
    show_size=(1920 1080)
    slide_point=(640 540)
    row_screen=large
    reel_photos camera 6000x4000 8
    slide_objects_fn=reel_photos_slide
    reel_slides 8 photo_points
}

# The colours of pictures of one colour all over (GFX pictures and BMPs), "R,G,B": each
# channel 30, 95, 160 or 225, greys left out, 60 colours. Any two differ by 65 in a channel,
# and each channel lies 30 or more from every channel of the slide colours (0, 64, 128, 255)
# and of the error picture's blue: a point allowed solid_tolerance, under 30, never takes
# another picture, a slide or the error picture for its own. The tolerance leaves room for a
# drawer's texture of fewer bits a channel.
solid_tolerance=24
# Solid colours from the k-th (from 0), as many as asked for, blank separated.
solid_colours() { # k, count
    awk -v k="$1" -v count="$2" 'BEGIN {
        split("30 95 160 225", level)
        for (i = 0; i < 64 && n < k + count; i++) {
            r = int(i / 16); g = int(i / 4) % 4; b = i % 4
            if (r == g && g == b) continue
            if (n++ < k) continue
            printf "%s%d,%d,%d", (n > k + 1 ? " " : ""), level[r + 1], level[g + 1], level[b + 1]
        }
    }'
}
# Six GFX pictures of the given size on each slide of a reel, entries gfxS_N.png of the given
# mode (--stored or --deflated), the colours of each slide its own: made once for all the rows
# as $work/gfx-WxH-S-N.png, a slide's side by side.
gfx_pictures() { # width, height, slides, entry mode
    local s n file colours making
    for s in $(seq 1 "$3"); do
        read -ra colours <<<"$(solid_colours $((6 * (s - 1))) 6)"
        making=()
        for n in 1 2 3 4 5 6; do
            file=$work/gfx-$1x$2-$s-$n.png
            if [ ! -e "$file" ]; then
                python3 "$src/tests/support/GfxPicture.py" solid "$1" "$2" "${colours[n - 1]}" \
                    "$file" "gfx${s}_$n.png" &
                making+=($!)
            fi
            pack_options+=("$4" "gfx${s}_$n.png" "$file")
        done
        [ ${#making[@]} -gt 0 ] && wait "${making[@]}"
    done
}
# The GFX pictures' own object lines.
gfx_lines=()
gfx_slide() { # slide
    photo_grid "gfx$1_@.png" "$(solid_colours $((6 * ($1 - 1))) 6)" "$solid_tolerance" \
        "${gfx_lines[@]}"
    printf '%s\r\n' "${grid_lines[@]}"
}
gfx_points() { # slide
    photo_grid "" "$(solid_colours $((6 * ($1 - 1))) 6)" "$solid_tolerance"
    reel_points=("${grid_points[@]}")
}
# Six slides of six GFX pictures of 12 MP (4000 x 3000, each its own entry, deflated: deflate
# over deflate) under ".png" names in the grid, no frame, 640 x 480: every slide on time with
# every picture drawn.
row_gfx_reel() {
    show_size=(640 480)
    gfx_lines=()
    gfx_pictures 4000 3000 6 --deflated
    slide_objects_fn=gfx_slide
    reel_slides 6 gfx_points
}
# Five slides of six framed, shadowed GFX pictures of 24 MP (6000 x 4000, each its own entry,
# stored) in the grid, 1920 x 1080, the slide's colour read between the first two cells as
# reel_photos' is.
row_gfx_reel_framed() {
    show_size=(1920 1080)
    slide_point=(640 540)
    row_screen=large
    gfx_lines=('EnableBorder=1' 'ShadowEnable=1')
    gfx_pictures 6000 4000 5 --stored
    slide_objects_fn=gfx_slide
    reel_slides 5 gfx_points
}

# A grid of 4 x 2 cells at 25 % of a 640 x 480 view: the n-th cell's position, "X,Y" in
# percent of half the view, in cell_position, and its middle, "X,Y" of the view, in cell_at.
cell_position=""
cell_at=""
bmp_cell() { # n
    cell_position="$((($1 - 1) % 4 * 50 - 75)),$((($1 - 1) / 4 * 100 - 50))"
    cell_at="$((80 + ($1 - 1) % 4 * 160)),$((120 + ($1 - 1) / 4 * 240))"
}
# Three slides of eight BMPs (24 bits, each its own entry, of sixteen contents: two sets of
# eight colours that take turns, made once) in the grid, then a plain slide, 640 x 480. Each
# picture's colour shows in the middle of its cell.
bmp_set() { echo $((($1 - 1) % 2)); }
bmp_slide() { # slide
    local n
    [ "$1" -le 3 ] || return 0
    for n in 1 2 3 4 5 6 7 8; do
        bmp_cell "$n"
        image_object "b$n" "bmp$1_$n.bmp" 'ScaleX=25' 'ScaleY=25' "Position=$cell_position"
    done
}
bmp_points() { # slide
    local n colours
    [ "$1" -le 3 ] || return 0
    read -ra colours <<<"$(solid_colours $((8 * $(bmp_set "$1"))) 8)"
    for n in 1 2 3 4 5 6 7 8; do
        bmp_cell "$n"
        reel_points+=("$cell_at:${colours[n - 1]}:$solid_tolerance")
    done
}
bmp_reel() { # width, height, entry mode
    local n s file colours making=()
    show_size=(640 480)
    for s in 1 2; do
        read -ra colours <<<"$(solid_colours $((8 * (s - 1))) 8)"
        for n in 1 2 3 4 5 6 7 8; do
            file=$work/bmp-$1x$2-$((s - 1))-$n.bmp
            [ -e "$file" ] && continue
            convert -size "$1x$2" "xc:rgb(${colours[n - 1]})" -type truecolor "BMP3:$file" &
            making+=($!)
        done
    done
    [ ${#making[@]} -gt 0 ] && wait "${making[@]}"
    for s in 1 2 3; do
        for n in 1 2 3 4 5 6 7 8; do
            pack_options+=("$3" "bmp${s}_$n.bmp" "$work/bmp-$1x$2-$(bmp_set "$s")-$n.bmp")
        done
    done
    slide_objects_fn=bmp_slide
    reel_slides 4 bmp_points
}
# 12 MP BMPs (4000 x 3000), stored.
row_bmp_show() { bmp_reel 4000 3000 --stored; }
# The same show with its BMPs deflated, as users' shows keep them: the plain slide on time,
# and the private bytes under the bound while the pictures are inflated.
row_bmp_deflated() { bmp_reel 4000 3000 --deflated; }
# And with 24 MP BMPs (6000 x 4000), deflated.
row_bmp_deflated_24() { bmp_reel 6000 4000 --deflated; }

# A still slide of 20 s with four photos of 12 MP (the reels' JPEGs, in cells 1, 2, 5 and 6
# of the BMPs' grid), then two plain slides of 3 s, 640 x 480, timed as a reel. On the row
# with damaged pictures the slide also holds, in cells 3, 4 and 7, pictures of 12 MP cut at
# half their bytes: a GFX picture (its deflate data cut short), a BMP (its pixel rows) and a
# JPEG (its scan data); its reference, played first, is the same show without them. The
# player's processor time over cpu_seconds of the slide, from 5 s after it showed
# (measure_cpu), is at most cpu_margin points of a core above the reference's: a damaged
# picture costs nothing once found out. The later slides come on time all the same.
damaged=""
damaged_slide() { # slide
    local n k=0
    [ "$1" = 1 ] || return 0
    for n in 1 2 5 6; do
        k=$((k + 1))
        bmp_cell "$n"
        image_object "g$k" "photo$k.jpg" 'ScaleX=25' 'ScaleY=25' "Position=$cell_position"
    done
    [ -n "$damaged" ] || return 0
    for n in 3 4 7; do
        bmp_cell "$n"
        image_object "d$n" "${damaged_names[$n]}" 'ScaleX=25' 'ScaleY=25' "Position=$cell_position"
    done
}
declare -A damaged_names=([3]=cut.png [4]=cut.bmp [7]=cut.jpg)
damaged_points() { # slide
    local n k=0 colours
    [ "$1" = 1 ] || return 0
    read -ra colours <<<"$(slide_photo_colours 1)"
    for n in 1 2 5 6; do
        bmp_cell "$n"
        reel_points+=("$cell_at:${colours[k]}:$photo_tolerance")
        k=$((k + 1))
    done
}
# Cuts a file to half its bytes.
cut_half() { # file
    truncate -s $(($(stat -c %s "$1") / 2)) "$1"
}
damaged_show() { # "1" for the damaged pictures, empty for none
    local k name
    show_size=(640 480)
    damaged=$1
    make_photos reel 4000x3000
    for k in 1 2 3 4; do pack_options+=(--stored "photo$k.jpg" "$(photo_file reel 1 "$k")"); done
    if [ -n "$damaged" ]; then
        if [ ! -e "$work/cut.png" ]; then
            python3 "$src/tests/support/GfxPicture.py" solid 4000 3000 225,95,30 "$work/cut.png" \
                cut.png
            convert -size 4000x3000 "xc:rgb(30,225,95)" -type truecolor "BMP3:$work/cut.bmp"
            cp "$(photo_file reel 1 5)" "$work/cut.jpg"
            for name in cut.png cut.bmp cut.jpg; do cut_half "$work/$name"; done
        fi
        for name in cut.png cut.bmp cut.jpg; do pack_options+=(--stored "$name" "$work/$name"); done
    fi
    slide_objects_fn=damaged_slide
    slide_seen_fn=damaged_cpu
    reel_slides 3 damaged_points 20000,3000
}
damaged_cpu() { # slide index
    [ "$1" = 0 ] || return 0
    measure_cpu
}
row_damaged_pictures() { damaged_show 1; }
row_damaged_pictures_ref() { damaged_show ""; }

# Four slides of six framed, shadowed photos of 12 MP (the reels' JPEGs) in the grid, 640 x
# 480, timed as a reel, the show closing by itself after the last. On the row with picture
# bombs the second slide also holds, each its own entry, deflated, in small cells along the
# middle of the view (between the rows of photos and right of the slide's point), pictures
# that are a few hundred kilobytes in the show and far more once read: JPEGs of 250 MB, a
# start of image and zeros; a GFX picture whose header is 65,373 fields of 4000 bytes, with
# no picture after it; one that claims 8192 x 8192 around a BMP of 1 x 1 whose deflate data
# goes on with 300 MB of zeros; and a good GFX picture of 1000 x 750 under a little noise
# (1.1 MB of deflate data) whose file goes on for 4 KB after its deflate data, as a writer's
# padding would, which must be drawn while the slide shows. Its reference, played first, is
# the same show without any of them: the row peaks at most peak_margin above it, every
# later slide comes on time with its photos, and the show ends by itself.
bombs=""
bomb_names=(zeros1.jpg zeros2.jpg fields.png good.png endless.png zeros3.jpg zeros4.jpg
    zeros5.jpg)
# The good picture's colour: against each photo of the reels one of its channels lies 110 or
# more beyond that photo's gradient, and it is a solid colour, so that no slide and no error
# picture passes for it either. Its noise, 4 either way, stays within solid_tolerance.
good_colour=225,160,160
# The n-th cell (from 0) of eight at 8 % along the middle of the view, 64 apart from 96 to
# 544: its position in cell_position, its middle in cell_at.
bomb_cell() { # n
    cell_at="$((96 + 64 * $1)),240"
    cell_position="$(awk -v x=$((96 + 64 * $1)) 'BEGIN { printf "%.3f", (x - 320) / 3.2 }'),0"
}
bombs_slide() { # slide
    local n
    framed_photo_lines reel "$1"
    [ -n "$bombs" ] && [ "$1" = 2 ] || return 0
    for n in "${!bomb_names[@]}"; do
        bomb_cell "$n"
        image_object "b$n" "${bomb_names[n]}" 'ScaleX=8' 'ScaleY=8' "Position=$cell_position"
    done
}
# The bombs, made once for both drawers' rows in the work folder: the JPEG a sparse file,
# which costs no disk.
make_bombs() {
    local making=() g="$src/tests/support/GfxPicture.py"
    [ -e "$work/good.png" ] && return 0
    printf '\377\330' >"$work/zeros.jpg"
    truncate -s $((250 * 1024 * 1024)) "$work/zeros.jpg"
    python3 "$g" fields 65373 4000 "$work/fields.png" fields.png &
    making+=($!)
    python3 "$g" endless 8192 8192 $((300 * 1024 * 1024)) "$work/endless.png" endless.png &
    making+=($!)
    python3 "$g" noisy 1000 750 "$good_colour" 4 4096 "$work/good.png.new" good.png &&
        mv "$work/good.png.new" "$work/good.png" &
    making+=($!)
    wait "${making[@]}"
}
# Checks that the good picture shows at its point while its slide does.
good_picture_seen() { # slide index, its screen point, the middle's colour, ms its time ends
    local word at
    [ -n "$bombs" ] && [ "$1" = 1 ] || return 0
    bomb_cell 3
    on_screen "$cell_at:$good_colour:$solid_tolerance"
    read -r word at _ < <(screen_pixels until $(($4 > $(now_ms) ? $4 - $(now_ms) : 0)) \
        "${screen_points[@]}")
    if [ "$word" = at ]; then
        echo "$row: the good GFX picture showed $(seconds_between "$at" "$4" 2) s before its" \
            "slide's time ended, less the slack"
    else
        row_failed "the good GFX picture not drawn on slide 2: $cell_at shows $at, not" \
            "$good_colour"
    fi
}
picture_bombs_show() { # "1" for the bombs, empty for none
    local k name
    show_size=(640 480)
    bombs=$1
    reel_photos reel 4000x3000 4
    if [ -n "$bombs" ]; then
        make_bombs
        for k in 1 2 3 4 5; do pack_options+=(--deflated "zeros$k.jpg" "$work/zeros.jpg"); done
        for name in fields.png endless.png good.png; do
            pack_options+=(--deflated "$name" "$work/$name")
        done
    fi
    compare_peak=1
    slide_objects_fn=bombs_slide
    slide_seen_fn=good_picture_seen
    reel_slides 4 photo_points 3000 close
    # The first slide may take picture_seconds to come; then the show's slides, and its end.
    ends_within=$((picture_seconds + show_end_ms / 1000 + 5))
}
row_picture_bombs() { picture_bombs_show 1; }
row_picture_bombs_ref() { picture_bombs_show ""; }

# One slide of forty masks held 25 s: the player's processor time over cpu_seconds of it,
# from 5 s after the slide showed, with the probe's watch hushed meanwhile (each of its
# samples costs the player too). The row's reference (the same show under the software
# drawer, played first) is the most it may use, give or take cpu_margin points of a core.
cpu_seconds=10
cpu_margin=10
row_forty_masks_cpu() {
    mask_view
    slide_objects_fn=forty_masks_objects
    slide_colours=("255,0,0 $masks_shown")
    slide_slack=8
    slide_seen_fn=measure_cpu
    play_seconds=0
    write_objects 25000 stop "#FF0000"
}
# The processor time of each row that measured it, percent of a core.
declare -A cpu_of
measure_cpu() {
    local process t0 t1 ms0 ms1 percent
    process=$(wine_process "$pid" "$exe") || {
        row_failed "no Linux process runs $exe"
        return
    }
    sleep 5
    touch hush
    # A sample the watch had begun ends meanwhile.
    sleep 0.2
    ms0=$(now_ms)
    t0=$(cpu_ticks "$process")
    sleep "$cpu_seconds"
    ms1=$(now_ms)
    t1=$(cpu_ticks "$process")
    rm -f hush
    if [ -z "$t0" ] || [ -z "$t1" ]; then
        row_failed "the player's processor time could not be read"
        return
    fi
    percent=$(awk -v t=$((t1 - t0)) -v hz="$(getconf CLK_TCK)" -v ms=$((ms1 - ms0)) \
        'BEGIN { printf "%.0f", 100 * t / hz / (ms / 1000) }')
    cpu_of[$row]=$percent
    echo "$row: the player used $percent % of a core over $(seconds_between "$ms0" "$ms1") s" \
        "of its still slide"
    [ -n "$reference" ] || return 0
    if [ -z "${cpu_of[$reference]:-}" ]; then
        row_failed "its reference $reference measured no processor time"
    elif [ "$percent" -gt $((cpu_of[$reference] + cpu_margin)) ]; then
        row_failed "it used $percent % of a core, more than $cpu_margin points above" \
            "$reference's ${cpu_of[$reference]} %"
    fi
}

# The peak private bytes of each row the probe watched, by its name. A row that compares its
# peak (compare_peak "1") peaks at most peak_margin above its reference's: what it adds to the
# reference's show costs at most that much memory.
declare -A peak_of
compare_peak=""
peak_margin=$((100 * 1024 * 1024))
check_peak() { # the row's peak
    if [ -z "${peak_of[$reference]:-}" ]; then
        row_failed "its reference $reference has no peak of private bytes"
    elif [ "$1" -gt $((peak_of[$reference] + peak_margin)) ]; then
        row_failed "private bytes peaked at $1, more than $peak_margin above" \
            "$reference's peak of ${peak_of[$reference]}"
    else
        echo "$row: peak private bytes $1, $reference's ${peak_of[$reference]}"
    fi
}

rows=(masks preset_mask border button_face exif music_list slide_sound skin mosaic forty_masks
    forty_masks_gdi forty_masks_hold forty_masks_hold_gdi forty_masks_cpu preset_mask_cap
    preset_mask_cap_gdi preset_strip_cap preset_strip_cap_gdi border_cap border_cap_gdi
    button_face_cap button_face_cap_gdi ordinary_photos ordinary_photos_gdi framed_photos_1080
    framed_photos_1080_gdi framed_photos_2160 framed_photos_2160_gdi reel_masks reel_masks_gdi
    reel_photos reel_photos_gdi bmp_show bmp_show_gdi bmp_deflated bmp_deflated_gdi
    bmp_deflated_24 bmp_deflated_24_gdi gfx_reel gfx_reel_gdi gfx_reel_framed gfx_reel_framed_gdi
    damaged_pictures damaged_pictures_gdi picture_bombs picture_bombs_gdi)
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
seconds_between() { # ms, ms, decimals (1 unless given)
    awk -v a="$1" -v b="$2" -v d="${3:-1}" 'BEGIN { printf "%.*f", d, (b - a) / 1000 }'
}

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
# slide_slack, counted from when the window came up; in a reel, from when its first slide
# showed, and neither later nor earlier than the slack (a reel's slides are all timed, the
# late ones too, and those after one that never showed). An entry of slide_colours is the
# colour ("R,G,B"), then points of the view ("X,Y:R,G,B:TOL") that must show theirs at once.
# The screen must be read at least every fifth of the slack for the times to hold.
check_slide_times() { # ms when the window came up, ms when the player started
    local i due seen late colour extra word at gap middle from=$1 off slack_ms since=""
    local x=${slide_point[0]:-$((view[2] / 2))} y=${slide_point[1]:-$((view[3] / 2))}
    slack_ms=$(awk -v s="$slide_slack" 'BEGIN { printf "%d", s * 1000 }')
    for i in "${!slide_colours[@]}"; do
        read -r colour extra <<<"${slide_colours[i]}"
        # shellcheck disable=SC2086 # the points are words
        on_screen "$x,$y:$colour:8" $extra
        due=$((from + slide_start_ms[i] + slack_ms))
        [ -n "$reel" ] && [ "$i" = 0 ] && due=$(($2 + picture_seconds * 1000))
        seen=$(screen_pixels until $((due > $(now_ms) ? due - $(now_ms) : 0)) \
            "${screen_points[@]}" / "$((view[0] + view[2] / 2)),$((view[1] + view[3] / 2))")
        read -r word at gap middle <<<"$seen"
        [ "${gap:-0}" -le $((slack_ms / 5)) ] ||
            row_failed "slide $((i + 1)): the screen was read only every $gap ms"
        if [ "$word" != at ]; then
            [ -n "$shots" ] &&
                import -window root "$shots/$row-slide$((i + 1))-due.png"
            # How late it comes, for the record: up to ten seconds more, unless the player
            # ended and shows none.
            since="the window came up"
            [ -n "$reel" ] && since="slide 1"
            [ -n "$reel" ] && [ "$i" = 0 ] && since="the start" from=$2
            word=ended
            kill -0 "$pid" 2>/dev/null &&
                read -r word late _ < <(screen_pixels until 10000 "${screen_points[@]}")
            case $word in
            at) late="it showed $(seconds_between "$from" "$late" 2) s after $since" ;;
            ended) late="the player had ended" ;;
            *) late="not in 10 s more either" ;;
            esac
            row_failed "slide $((i + 1)) not shown $slide_slack s after its time:" \
                "$x,$y:$colour $extra show $at; $late"
            if [ -n "$reel" ] && [ "$i" != 0 ]; then
                [ "$word" = at ] && [ -n "$slide_seen_fn" ] &&
                    "$slide_seen_fn" "$i" "${screen_points[0]}" "" \
                        "$(slide_ends "$i" "$from" "$slack_ms")"
                continue
            fi
            return
        elif [ -z "$reel" ]; then
            echo "$row: slide $((i + 1)) showed after $(seconds_between "$1" "$at") s," \
                "due after $(seconds_between 0 "${slide_start_ms[i]}") s"
        elif [ "$i" = 0 ]; then
            from=$at
            echo "$row: slide 1 showed after $(seconds_between "$2" "$at") s"
            # Timed while the next slide is still seconds away.
            read -r _ at gap < <(screen_pixels looks 50 "${screen_points[@]%%:*}")
            echo "$row: a look at the ${#screen_points[@]} points of a slide takes $at ms" \
                "(at most $gap)"
        else
            off=$((at - from - slide_start_ms[i]))
            echo "$row: slide $((i + 1)) showed $(seconds_between "$from" "$at" 2) s after" \
                "slide 1, due after $(seconds_between 0 "${slide_start_ms[i]}" 2) s:" \
                "$(seconds_between 0 "$off" 2) s off"
            [ "$off" -ge $((-slack_ms)) ] ||
                row_failed "slide $((i + 1)) showed $(seconds_between "$off" 0 2) s early"
        fi
        [ -n "$shots" ] &&
            import -window root "$shots/$row-slide$((i + 1)).png"
        [ -n "$slide_seen_fn" ] && "$slide_seen_fn" "$i" "${screen_points[0]}" "$middle" \
            "$(slide_ends "$i" "$from" "$slack_ms")"
    done
}
# The clock time in milliseconds at which a slide's time ends, less the slack: the next one's
# start (the show's end after the last), counted from the given time.
slide_ends() { # slide index, ms the slides are counted from, slack ms
    echo $(($2 + ${slide_start_ms[$1 + 1]:-$show_end_ms} - $3))
}
# Checks that the pictures show at picture_points, within picture_seconds of the player's
# start, and that the error picture shows in error_areas then; notes the time in shown_at.
declare -A shown_at
check_pictures() { # ms when the player started
    local word seen area x y w h blue
    if [ ${#picture_points[@]} -gt 0 ]; then
        on_screen "${picture_points[@]}"
        read -r word seen _ < <(screen_pixels until \
            $(($1 + picture_seconds * 1000 - $(now_ms))) "${screen_points[@]}")
        if [ "$word" = at ]; then
            shown_at[$row]=$(seconds_between "$1" "$seen")
            echo "$row: the pictures showed after ${shown_at[$row]} s"
        else
            row_failed "the pictures not shown ${picture_seconds} s after the start:" \
                "${picture_points[*]} show $seen"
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

# Rows played first, each under the row's drawer: its companion (a row of the same show
# without what makes the row costly), and the steps its masks are counted by.
declare -A companion_of=([framed_photos_1080]=plain_photos_1080
    [framed_photos_2160]=plain_photos_2160)
declare -A steps_of=([forty_masks]=mask_steps)
# Rows played first as they are: the reference of a row that measures its processor time or
# compares its peak.
declare -A reference_of=([forty_masks_cpu]=forty_masks_cpu_gdi
    [damaged_pictures]=damaged_pictures_ref [damaged_pictures_gdi]=damaged_pictures_ref_gdi
    [picture_bombs]=picture_bombs_ref [picture_bombs_gdi]=picture_bombs_ref_gdi)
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
    reel=""
    slide_seen_fn=""
    row_checks_fn=""
    filelog=""
    mask_middle=()
    mask_left=()
    picture_points=()
    error_areas=()
    ends_within=""
    row_screen=""
    show_size=(320 240)
    cap_scale=100
    compare_peak=""
    play_seconds=5
    picture_seconds=15
    companion_slack=1
    companion=${companion_of[$name]:-}
    [ -n "$companion" ] && companion+=${row#"$name"}
    reference=${reference_of[$row]:-}
    played+=("$row")
    "row_$name"
    [ -n "$filelog$logs" ] && switches+=(-filelog)
    use_screen "$row_screen" || { row_failed "no large screen"; return; }
    local exe="$row.exe" peak=0 word _ code watch_ms
    "$packer" pack --exe "$build/KivViewer.exe" "${pack_options[@]}" \
        --deflated Project.kiv "$work/Project.kiv" \
        $(for f in "$work"/slide*.bmp; do printf -- '--stored %s %s ' "$(basename "$f")" "$f"; done) \
        "$exe" >/dev/null || {
        row_failed "the show could not be packed"
        rm -f "$exe"
        return
    }
    rm -f "$work"/slide*.bmp
    local start_ms
    start_ms=$(now_ms)
    start_wine "$exe" "${switches[@]}"
    local pid=$! started=$SECONDS watcher="" window
    # The probe samples the private bytes without pause from when the window is made (off
    # screen still, while the first slide is made) until the player ends, hushed while the
    # file "hush" is there.
    watch_ms=$((30 + picture_seconds + play_seconds + ${ends_within:-0} + end_seconds + 30))
    [ ${#slide_colours[@]} -gt 1 ] && watch_ms=$((watch_ms + show_end_ms / 1000))
    watch_ms=$((watch_ms * 1000))
    timeout $((2 * watch_ms / 1000 + 20)) wine "$probe" watch "$caption" "$watch_ms" hush \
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
        [ ${#slide_colours[@]} -gt 0 ] && check_slide_times "$window_ms" "$start_ms"
        check_pictures "$start_ms"
        [ -n "$shots" ] && import -window root "$shots/$row.png"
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
        local shown
        shown=$(x_search --onlyvisible --name "^$caption\$" | head -1) &&
            xdotool windowactivate --sync "$shown" 2>/dev/null
        # With no window manager the keyboard follows the pointer: an earlier script may
        # have left it outside the view.
        [ ${#view[@]} -eq 4 ] && xdotool mousemove $((view[0] + view[2] / 2)) $((view[1] + view[3] / 2))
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
    [ "$word" = watch ] && peak_of[$row]=$peak
    echo "$row: peak private bytes ${peak:-0}, ended with $code after $((SECONDS - started)) s"
    [ "${peak:-0}" -le "$memory_bound" ] ||
        row_failed "private bytes reached $peak, above $memory_bound"
    [ -n "$compare_peak" ] && [ -n "$reference" ] && check_peak "${peak:-0}"
    case $code in
    0) ;;
    124) row_failed "still running $end_seconds s after Escape" ;;
    *) row_failed "ended with $code" ;;
    esac
    [ -n "$row_checks_fn" ] && "$row_checks_fn"
    [ -n "$logs" ] && cp "$row.log" "$logs/" 2>/dev/null
    # A packed show is as large as its pictures: gone once played.
    rm -f "$exe" "$row.log" hush
}

for want in "${rows[@]}"; do
    name=${want%_gdi}
    suffix=${want#"$name"}
    first=()
    [ -n "${companion_of[$name]:-}" ] && first+=("${companion_of[$name]}$suffix")
    [ -n "${steps_of[$name]:-}" ] && first+=("${steps_of[$name]}$suffix")
    [ -n "${reference_of[$want]:-}" ] && first+=("${reference_of[$want]}")
    for row in "${first[@]}" "$want"; do
        [[ " ${played[*]} " == *" $row "* ]] && continue
        play_row
        [[ " ${failures[*]} " == *" $row "* ]] || echo "$row: passed"
    done
done
[ $fail -eq 0 ] && echo "winKivHostileShows: all rows passed"
exit $fail
