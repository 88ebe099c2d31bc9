#!/usr/bin/env bash
# Types into the show password dialog as a user would (xdotool under Wine): accepted and
# refused passwords, Escape, Cancel and the close box. Each case has its own caption, so that
# the dialog found is this case's. The typed text is hidden: the edit, once left, looks the
# same for "WWWW" as for "iiii" (a mask a character), and differs from two and from no
# characters. Arguments: the build folder and the source folder.
set -u
build=$1
source "$2/scripts/env.sh"
source "$2/tests/support/DialogDrive.sh"
export DISPLAY=${DISPLAY:-:77}
work=$(mktemp -d)
exec 2>"$work/stderr.txt"
trap 'rm -rf "$work"' EXIT
fail=0
n=0
builtin=$(sed -n 's/.*DefaultShowPassword\[\] = u"\([A-Za-z0-9]*\)".*/\1/p' "$2/KivLib2/KivDialogRules.h")

# "SHOT NAME": a picture of the password edit (its place in the 260 x 98 dialog scaled to the
# window's size) into $work/NAME.png.
password_step() { # caption, step
    case $2 in
    SHOT*)
        local win
        win=$(x_search --name "^$1\$" | head -1)
        eval "$(xdotool getwindowgeometry --shell "$win")"
        local crop
        crop=$(awk -v w="$WIDTH" 'BEGIN { s = w / 260; printf "%dx%d+%d+%d", 236 * s, 21 * s, 12 * s, 32 * s }')
        import -window "$win" -crop "$crop" +repage "$work/${2#SHOT }.png"
        ;;
    *) return 1 ;;
    esac
}
DIALOG_STEP_HOOK=password_step

# case: description, expected exit code, extra INI lines, xdotool steps (";"-separated,
# run against the dialog window; "-" opens no dialog).
run_case() {
    local what=$1 expected=$2 lines=$3 steps=$4
    n=$((n + 1))
    local caption="Kiv password test $n"
    printf '[main]\r\nopt_lng_password_caption=%s\r\n%b' "$caption" "$lines" >"$work/show$n.ini"
    timeout 60 wine "$build/winKivDialogTest.exe" "$(winepath -w "$work/show$n.ini")" password \
        "$(winepath -w "$work/report$n.txt")" &
    local pid=$!
    if [ "$steps" != "-" ]; then
        drive_dialog "$caption" "$steps" || { echo "FAILED: $what"; fail=1; }
    fi
    wait "$pid"
    local code=$?
    if [ "$code" -ne "$expected" ]; then
        echo "FAILED: $what: exit $code, expected $expected ($(cat "$work/report$n.txt" 2>/dev/null))"
        fail=1
    fi
}

run_case "no opt_usepass opens without a dialog" 0 "" "-"
run_case "the right password and Enter" 0 'opt_usepass=1\r\nopt_pass=ABC\r\n' "type --delay 40 ABC;key Return"
run_case "abc is not ABC" 1 'opt_usepass=1\r\nopt_pass=ABC\r\n' "type --delay 40 abc;key Return"
run_case "Escape refuses" 1 'opt_usepass=1\r\nopt_pass=ABC\r\n' "type --delay 40 ABC;key Escape"
run_case "Cancel refuses" 1 'opt_usepass=1\r\nopt_pass=ABC\r\n' "type --delay 40 ABC;key Tab Tab space"
run_case "the close box refuses" 1 'opt_usepass=1\r\nopt_pass=ABC\r\n' "type --delay 40 ABC;key alt+F4"
run_case "OK by Tab and space" 0 'opt_usepass=1\r\nopt_pass=ABC\r\n' "type --delay 40 ABC;key Tab space"
run_case "no opt_pass: the built-in password" 0 'opt_usepass=1\r\n' "type --delay 40 $builtin;key Return"
run_case "no opt_pass: another text refused" 1 'opt_usepass=1\r\n' "type --delay 40 ABC;key Return"
run_case "empty opt_pass: an empty entry" 0 'opt_usepass=1\r\nopt_pass=\r\n' "key Return"
run_case "empty opt_pass: a text refused" 1 'opt_usepass=1\r\nopt_pass=\r\n' "type --delay 40 x;key Return"
# The edit is left (Tab) before its picture is taken, so that no caret blinks in it.
hidden='opt_usepass=1\r\nopt_pass=ABC\r\n'
run_case "typed W hidden" 1 "$hidden" "type --delay 40 WWWW;key Tab;SHOT wide;key Escape"
run_case "typed i hidden" 1 "$hidden" "type --delay 40 iiii;key Tab;SHOT narrow;key Escape"
run_case "two typed" 1 "$hidden" "type --delay 40 ii;key Tab;SHOT two;key Escape"
run_case "none typed" 1 "$hidden" "key Tab;SHOT none;key Escape"
differing() { # two pictures: the number of pixels that differ
    compare -metric AE "$work/$1.png" "$work/$2.png" null: 2>&1 | cut -d' ' -f1
}
while read -r a b same; do
    if [ ! -f "$work/$a.png" ] || [ ! -f "$work/$b.png" ]; then
        echo "FAILED: no picture of the edit for $a or $b"; fail=1; continue
    fi
    d=$(differing "$a" "$b")
    if { [ "$same" = same ] && [ "$d" != 0 ]; } || { [ "$same" = differ ] && [ "$d" = 0 ]; }; then
        echo "FAILED: the edit with $a and with $b should $same ($d pixels differ)"; fail=1
    fi
done <<'PAIRS'
wide narrow same
wide two differ
two none differ
wide none differ
PAIRS
[ -n "$builtin" ] || { echo "FAILED: the built-in password was not found"; fail=1; }
[ "$fail" -eq 0 ] || { echo "--- error output"; tail -20 "$work/stderr.txt"; }
exit $fail
