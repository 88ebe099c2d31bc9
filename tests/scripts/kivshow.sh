#!/usr/bin/env bash
# The show tool over a container appended to its own file, over the same show given as a
# file, and over files that are no show: the slide table, a rotated picture from the cache,
# generated pictures, and the locator's error texts and a refused show with exit code 2. On
# the target build the table must equal the host tool's. Arguments: the build folder and the
# source folder.
set -u
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -f "$build/kivshow.exe" ]; then
    tool="$build/kivshow.exe"
    run() { "$src/scripts/wine-run.sh" "$@"; }
    host="$build/../host"
else
    tool="$build/kivshow"
    run() { "$@"; }
    host="$build"
fi
packer="$host/kivpack"
[ -x "$packer" ] || { echo "FAILED: the host build's kivpack is needed at $packer"; exit 1; }
command -v convert >/dev/null || { echo "FAILED: ImageMagick's convert is needed"; exit 1; }
fail=0
check() { # description, command...
    local what=$1; shift
    if ! "$@"; then echo "FAILED: $what"; fail=1; fi
}
clean() { tr -d '\r' <"$1" | grep -v -E '^[0-9a-f]{4}:(err|fixme|warn):'; }

cd "$work"
printf '%s\r\n' '[Main]' 'opt_slidescount=3' 'opt_synchpos1=4000' 'opt_synchpos2=10000' \
    'opt_synchpos3=12500' 'opt_fx_enable=1' 'opt_fx_time=1500' 'opt_repeat=close' \
    'opt_manualshow=1' \
    '[Slide1]' 'UsePersonal=1' 'Pers_Effect=1' 'Effect_Class=3' 'Effect_Type=2' 'EffectTime=800' \
    '[Slide2]' 'UsePersonal=1' 'Pers_Effect=1' 'Effect_Class=12' 'Effect_Type=c' \
    'EffectTime=9000' 'Pers_EndAction=loop' \
    'object p: Image' 'ImageName=pic.jpg' 'object k1: KeyPoint' 'Time=0' 'Position=10,20' 'end' \
    'object k2: KeyPoint' 'Time=4000' 'Position=50,60' 'Opacity=50' 'end' 'end' \
    '[Slide3]' 'UsePersonal=1' 'Pers_Effect=1' 'Effect_Class=0' 'Pers_EndAction=' \
    '[RotationState]' ';"pic.jpg"=6' >Project.kiv
convert -size 6x4 xc:red pic.jpg
cat >want.txt <<'END'
slides 3 cycle 12500.00 end close
slide 0 start 0.00 end 4000.00 in 800.00 out 9000.00 gone 13000.00 effect 3 variant 2 duration 800.00
slide 1 start 4000.00 end 10000.00 in 6000.00 out 0.00 gone 10000.00 effect 12 variant 11 duration 9000.00 loop
slide 2 start 10000.00 end 12500.00 in 0.00 out 0.00 gone 12500.00 effect 0 variant 0 duration 0.00 pause
END
cp "$tool" "$work/plain${tool##*kivshow}"
"$packer" pack --exe "$tool" --deflated Project.kiv Project.kiv --stored pic.jpg pic.jpg \
    "show${tool##*kivshow}" >/dev/null
show="$work/show${tool##*kivshow}"
chmod +x "$show"

run "$show" times >out.txt 2>err.txt
check "own container: exit code 0" test $? -eq 0
clean out.txt >times.txt
check "own container: the slide table" diff want.txt times.txt

run "$show" -filename Project.kiv times >out.txt 2>err.txt
clean out.txt >file-times.txt
check "show file: the same table" diff want.txt file-times.txt

run "$show" picture pic.jpg turned.bmp >out.txt 2>err.txt
check "picture: exit code 0" test $? -eq 0
check "picture: the quarter turn swaps the sides" grep -qx 'picture pic.jpg 4x6' <(clean out.txt)
check "picture: the BMP has the turned size" \
    test "$(identify -format '%wx%h' turned.bmp 2>/dev/null)" = 4x6

run "$show" picture missing.jpg error.bmp >out.txt 2>err.txt
check "missing picture: an error picture" grep -q '^picture missing.jpg [0-9]*x[0-9]*$' <(clean out.txt)
check "missing picture: blue behind its text" \
    test "$(convert error.bmp -format '%[pixel:p{0,0}]' info: 2>/dev/null)" = 'srgba(0,0,255,1)'

# Generated pictures come from the show's slide host: the asked size and no error picture's
# blue; names nested too deep or too large give the error picture.
generated() { # name, size WxH or "error"
    run "$show" picture "$1" generated.bmp >out.txt 2>err.txt
    local code=$? corner
    check "picture $1: exit code 0 (got $code)" test $code -eq 0
    corner=$(convert generated.bmp -format '%[pixel:p{0,0}]' info: 2>/dev/null)
    if [ "$2" = error ]; then
        check "picture $1: the error picture" test "$corner" = 'srgba(0,0,255,1)'
    else
        check "picture $1: made at $2" grep -qxF "picture $1 $2" <(clean out.txt)
        check "picture $1: no error picture" test "$corner" != 'srgba(0,0,255,1)'
    fi
}
generated 'PresetedMask: 64:32:1:50:0' 64x32
# 50 % of the turned picture's height (6) on every side of its 4 x 6
generated 'PictureWithBorder: 50:0:0:255:255:0:0:0:0:1:pic.jpg' 10x12
generated 'Shadow: 6:4:2:0:8:255:255:0:0:0:59:0:N\A' 12x10
generated 'Mask: pic.jpg' 4x6
generated 'PresetedMask: 32767:32767:1:0:0' error
generated "$(printf 'Mask: %.0s' $(seq 9))pic.jpg" error

run "$work/plain${tool##*kivshow}" times >out.txt 2>err.txt
code=$?
check "no container: exit code 2 (got $code)" test $code -eq 2
check "no container: no text" test -z "$(clean out.txt)"
run "$show" -exename "$work/none.exe" times >out.txt 2>err.txt
code=$?
check "missing executable: exit code 2 (got $code)" test $code -eq 2
check "missing executable: the locator's text" grep -qx 'Slideshow File not Found' <(clean out.txt)
run "$show" -filename "$work/none.kiv" times >out.txt 2>err.txt
code=$?
check "missing show file: exit code 2" test $code -eq 2
check "missing show file: the text" grep -qx 'Can`t Load .kiv File' <(clean out.txt)

# A show whose checks refuse it (slide times that go back) does not open either.
printf '%s\r\n' '[Main]' 'opt_slidescount=2' 'opt_synchpos1=4000' 'opt_synchpos2=1000' \
    '[Slide1]' '[Slide2]' >Backwards.kiv
run "$show" -filename Backwards.kiv times >out.txt 2>err.txt
code=$?
check "refused show: exit code 2 (got $code)" test $code -eq 2
check "refused show: the failed check's text" grep -q 'Incorrect time' <(clean out.txt)

run "$show" draw 5000 7000 100 >out.txt 2>err.txt
check "draw: exit code 0" test $? -eq 0
clean out.txt >draw.txt
check "draw: the slide of each time" test "$(grep '^time' draw.txt | tr '\n' '|')" = \
    'time 5000.00 slide 1|time 7000.00 slide 1|time 100.00 slide 0|'
check "draw: the picture drawn at both times of slide 1" \
    test "$(grep -c 'DrawImage "pic.jpg"' draw.txt)" -eq 2
check "draw: the picture moved and faded between them" \
    test "$(grep 'DrawImage "pic.jpg"' draw.txt | sort -u | wc -l)" -eq 2
check "draw: frames bracketed" test "$(grep -c '^ *Present$' draw.txt)" -eq 3

# A long line in a small show: its raster scale is halved until the text producer takes the
# canvas, so the slide draws the text's own picture, not the error picture of a refused one.
printf '%s\r\n' '[Main]' 'opt_slidescount=1' 'opt_synchpos1=4000' 'opt_scr_width=640' \
    'opt_scr_height=480' '[Slide1]' 'object t: Text' "Text=\"$(printf 'W%.0s' $(seq 700))\"" \
    'ShadowEnable=0' 'object k: KeyPoint' 'Time=0' 'ScaleX=10' 'ScaleY=10' 'end' 'end' >Text.kiv
run "$show" -filename Text.kiv draw 100 >out.txt 2>err.txt
check "long text: exit code 0" test $? -eq 0
text=$(clean out.txt | sed -n 's/^ *DrawImage "\(Text: .*\)" shift=.*/\1/p')
check "long text: drawn once" test "$(printf '%s\n' "$text" | grep -c '^Text: ')" -eq 1
run "$show" picture "$text" text.bmp >out.txt 2>err.txt
size=$(clean out.txt | sed -n 's/^picture Text: .* \([0-9]*\)x\([0-9]*\)$/\1 \2/p')
check "long text: a picture within the canvas limits (got '$size')" \
    test -n "$size" -a "${size% *}" -le 16384 -a "${size% *}" -ge 4000
check "long text: not the error picture" \
    test "$(convert text.bmp -format '%[pixel:p{0,0}]' info: 2>/dev/null)" != 'srgba(0,0,255,1)'

if [ -f "$build/kivshow.exe" ] && [ -x "$host/kivshow" ]; then
    "$host/kivshow" -filename Project.kiv times >host.txt 2>/dev/null
    check "target table equals the host's" diff host.txt times.txt
    "$host/kivshow" -filename Project.kiv draw 5000 7000 100 >host-draw.txt 2>/dev/null
    check "target draw lines equal the host's" diff host-draw.txt draw.txt
fi
[ "$fail" -eq 0 ] || { echo "--- output"; cat times.txt draw.txt; clean err.txt; }
exit $fail
