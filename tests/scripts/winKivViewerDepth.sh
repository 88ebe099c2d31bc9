#!/usr/bin/env bash
# The player on an 8-bit display (an Xvfb of its own): only a box captioned "Slideshow Error"
# comes up, saying that the colour depth is too low; no log file is written even with
# "-filelog", and once the box is closed the player ends with 0. Arguments: the build folder
# and the source folder.
set -u
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
source "$src/tests/support/PlayerScript.sh"
cd "$work"
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 800x600x8 -nolisten tcp >/dev/null 2>&1 &
started+=($!)
for _ in $(seq 1 50); do
    [ -s "$work/display" ] && break
    sleep 0.1
done
exec 3>&-
[ -s "$work/display" ] || { echo "FAILED: no 8-bit Xvfb"; exit 1; }
export DISPLAY=":$(head -1 "$work/display")"

write_show deep.exe 60000 stop "#FF0000"
pack_show deep.exe
start_wine deep.exe -filelog
pid=$!
for _ in $(seq 1 100); do
    x_search --onlyvisible --name '^Slideshow Error$' >/dev/null && break
    sleep 0.2
done
windows=$(x_search --onlyvisible --name '.' | wc -l)
check "the box is the only window shown ($windows)" test "$windows" -eq 1
got=$(probe box "Slideshow Error" 30000)
want='text Currently you have 256 or 16 colors display mode.\rSet True color or High color display mode.'
check "the box reads '$got', not '$want'" test "$got" = "$want"
wait_exit "$pid" 30
code=$?
check "the player ends with 0 (exit $code)" test "$code" -eq 0
check "no log file is written" test ! -e deep.log
[ $fail -eq 0 ] && echo "winKivViewerDepth: all checks passed"
exit $fail
