#!/usr/bin/env bash
# The player's dialogs at a raised screen DPI: each raised DPI runs in a Wine prefix of its own
# (a copy of the project's prefix with LogPixels set, removed afterwards). The password and
# print dialogs must come out larger by the DPI's ratio to the project prefix's (the window's
# geometry read with xdotool), with a font at least as much larger, every item's text fitting
# its control, and the password edit showing a mask character.
# Arguments: the build folder and the source folder.
set -u
build=$1
source "$2/scripts/env.sh"
source "$2/tests/support/DialogDrive.sh"
export DISPLAY=${DISPLAY:-:77}
work=$(mktemp -d)
exec 2>"$work/stderr.txt"
base=$KIV_CACHE/wineprefix
cleanup() {
    if [ "$WINEPREFIX" != "$project_prefix" ]; then
        wineserver -k </dev/null >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
}
project_prefix=$WINEPREFIX
trap cleanup EXIT
fail=0
failed() {
    echo "FAILED: $*"
    fail=1
}
printf '[main]\r\nopt_lng_print_caption=Kiv dpi print\r\nopt_lng_password_caption=Kiv dpi password\r\n' \
    >"$work/show.kiv"

# Runs the dialog's layout probe, reads its window's size from outside and closes it; leaves
# "WIDTHxHEIGHT" in $work/geometry-TAG and the probe's report in $work/layout-TAG.
probe() { # tag, dialog, caption
    local report=$work/layout-$1
    timeout 90 wine "$build/winKivDialogTest.exe" "$(winepath -w "$work/show.kiv")" layout \
        "$(winepath -w "$report")" "$2" </dev/null &
    local pid=$! win
    win=$(x_wait_window 30 --name "^$3\$")
    if [ -z "$win" ]; then
        failed "$1: no dialog '$3'"
        kill "$pid" 2>/dev/null
        wait "$pid"
        return
    fi
    sleep 0.5
    eval "$(xdotool getwindowgeometry --shell "$win")"
    echo "${WIDTH}x$HEIGHT" >"$work/geometry-$1"
    focus_window "$win"
    xdotool key alt+F4
    wait "$pid"
    grep -qx ended "$report" || failed "$1: the dialog did not end ($(tr '\n' ' ' <"$report"))"
}

field() { # tag, name: the value of the report's line "name VALUE"
    sed -n "s/^$2 //p" "$work/layout-$1" | head -1
}

dialogs=("password#Kiv dpi password" "print#Kiv dpi print")
for d in "${dialogs[@]}"; do
    probe "base-${d%%#*}" "${d%%#*}" "${d#*#}"
done
base_dpi=$(field base-print dpi)
[ -n "$base_dpi" ] || { failed "no DPI from the project prefix"; exit 1; }

for dpi in 120 144; do
    export WINEPREFIX=$work/prefix$dpi
    if ! cp -a "$base" "$WINEPREFIX"; then
        failed "cannot copy the Wine prefix $base"
        break
    fi
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f \
        </dev/null >/dev/null 2>&1
    for d in "${dialogs[@]}"; do
        name=${d%%#*}
        tag=$dpi-$name
        probe "$tag" "$name" "${d#*#}"
        got=$(field "$tag" dpi)
        [ "$got" = "$dpi" ] || { failed "$tag: the program saw $got DPI"; continue; }
        python3 - "$tag" "$base_dpi" "$dpi" "$(cat "$work/geometry-base-$name")" \
            "$(cat "$work/geometry-$tag")" "$(field "base-$name" client)" "$(field "$tag" client)" \
            "$(field "base-$name" font)" "$(field "$tag" font)" <<'PY' || fail=1
import sys
tag, base_dpi, dpi = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
size = lambda t: tuple(int(v) for v in t.split('x'))
base_geo, geo, base_client, client = map(size, sys.argv[4:8])
base_font, font = int(sys.argv[8]), int(sys.argv[9])
ratio = dpi / base_dpi
ok = True
def check(cond, text):
    global ok
    if not cond:
        print(f'FAILED: {tag}: {text}')
        ok = False
check(geo == client, f'the window is {geo}, the dialog laid out {client}')
want = tuple(round(v * ratio) for v in base_geo)
check(all(abs(a - b) <= 1 for a, b in zip(geo, want)), f'{geo} is not {base_geo} scaled by {ratio} ({want})')
check(font >= base_font * ratio - 1, f'font {font} px is not {base_font} px scaled by {ratio}')
sys.exit(0 if ok else 1)
PY
    done
    wineserver -k </dev/null >/dev/null 2>&1 || true
    rm -rf "$WINEPREFIX"
done
export WINEPREFIX=$project_prefix

# Every run: each item's text fits, and the password edit masks what is typed.
for report in "$work"/layout-*; do
    tag=${report##*/layout-}
    if grep -q '^clipped' "$report"; then
        failed "$tag: $(grep '^clipped' "$report" | tr '\n' ';')"
    fi
    [ "$(grep -c '^fits' "$report")" -ge 3 ] || failed "$tag: too few items measured"
    case $tag in
    *password)
        char=$(field "$tag" "password char")
        [ -n "$char" ] && [ "$char" -gt 0 ] || failed "$tag: the edit shows what is typed"
        ;;
    esac
done
[ "$fail" -eq 0 ] || { echo "--- error output"; tail -20 "$work/stderr.txt"; }
exit $fail
