#!/usr/bin/env bash
# The player on an 8-bit display (an Xvfb of its own): only a box captioned "Slideshow Error"
# comes up, no log file is written even with "-filelog", and once the box is closed the
# player ends with 0. Arguments: the build folder and the source folder.
set -u
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
source "$src/scripts/env.sh"
source "$src/tests/support/ViewerShow.sh"
work=$(mktemp -d)
exec 2>"$work/stderr.txt"
xvfb=
cleanup() {
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
[ -x "$build/../host/kivpack" ] || { echo "FAILED: the host build's kivpack is needed"; exit 1; }
fail=0
cd "$work"
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 800x600x8 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 1 50); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
exec 3>&-
[ -s "$work/display" ] || { echo "FAILED: no 8-bit Xvfb"; exit 1; }
export DISPLAY=":$(head -1 "$work/display")"

vs_picture red.bmp '#FF0000'
{
    printf '%s\r\n' '[Main]' 'opt_slidescount=1' 'opt_synchpos1=60000' 'opt_repeat=stop' \
        'opt_exefn=deep.exe'
    vs_slide Slide1 red.bmp
} >deep.kiv
vs_pack deep.exe deep.kiv
timeout 60 wine deep.exe -filelog >/dev/null 2>&1 &
pid=$!
box=$(vs_wait_window "Slideshow Error" 20)
vs_check "an 8-bit display gets a box" test -n "$box"
windows=$(xdotool search --onlyvisible --name '.' 2>/dev/null | wc -l)
vs_check "the box is the only window shown ($windows)" test "$windows" -eq 1
[ -n "$box" ] && xdotool key --window "$box" Return 2>/dev/null
wait "$pid"
code=$?
vs_check "the player ends with 0 (exit $code)" test "$code" -eq 0
vs_check "no log file is written" test ! -e deep.log
[ $fail -eq 0 ] && echo "winKivViewerDepth: all checks passed"
exit $fail
