#!/usr/bin/env bash
# The password and print dialogs over shows whose language texts are odd (empty, very long,
# control characters, a lone U+FFFF, unpaired surrogates, a zero inside): the templates the
# dialogs would run read back with the items they should have (the print dialog: three
# without CanRestore, four with it) and each text as stored (up to its first zero, a leading
# U+FFFF as U+FFFD); and, opened for real, such dialogs still work: Escape refuses the
# password and ends the print dialog. The show descriptions are UTF-16 files, so that any
# code unit reaches the dialogs. Arguments: the build folder and the source folder.
set -u
build=$1
source "$2/scripts/env.sh"
source "$2/tests/support/DialogDrive.sh"
export DISPLAY=${DISPLAY:-:77}
work=$(mktemp -d)
exec 2>"$work/stderr.txt"
trap 'rm -rf "$work"' EXIT
fail=0

# Writes a show description: section "main" with the KEY=VALUE pairs, each VALUE given as a
# Python expression (so '\ud800' is an unpaired surrogate), as UTF-16 LE with its mark.
write_show() { # file, pairs...
    python3 - "$@" <<'PY'
import sys
lines = ['[main]']
for pair in sys.argv[2:]:
    key, value = pair.split('=', 1)
    lines.append(key + '=' + eval(value, {'__builtins__': {}}))
text = '\r\n'.join(lines) + '\r\n'
open(sys.argv[1], 'wb').write(b'\xff\xfe' + text.encode('utf-16-le', 'surrogatepass'))
PY
}

# Template cases: the dialog, the expected items as "CLASS:ID:TEXT" (TEXT as above;
# class 80 button, 81 edit, 82 static), "|"-separated, and the show's pairs. The caption is
# expected in the first item's place as "title:TEXT".
template_cases=(
    "print|title:'Print'|80:1001:'Print'|80:0:'Only Main Image'|80:1000:'Change Printer'"
    "print|title:'Print'|80:1001:'Print'|80:1002:'Save'|80:0:'Only Main Image'|80:1000:'Change Printer'|CanRestore='1'"
    "print|title:'Print'|80:1001:'Print'|80:0:'Only Main Image'|80:1000:'Change Printer'|CanRestore='0'"
    "print|title:''|80:1001:''|80:1002:''|80:0:''|80:1000:''|CanRestore='1'|opt_lng_print_caption=''|opt_lng_print_button5=''|opt_lng_print_button6=''|opt_lng_print_button7=''|opt_lng_print_label=''"
    "print|title:'W'*600|80:1001:'\ufffd'|80:0:'a\x01\x07\x1bb'|80:1000:'\ud800x'|opt_lng_print_caption='W'*600|opt_lng_print_button5='\uffff'|opt_lng_print_button7='a\x01\x07\x1bb'|opt_lng_print_label='\ud800x'"
    "print|title:'\uffffP'|80:1001:'x\udc00'|80:1002:'\ufffdS'|80:0:'\udc00\ud800'|80:1000:'C'|CanRestore='1'|opt_lng_print_caption='\uffffP'|opt_lng_print_button5='x\udc00'|opt_lng_print_button6='\uffffS'|opt_lng_print_button7='\udc00\ud800'|opt_lng_print_label='C\x00hange'"
    "password|title:'Password required'|82:0:'Enter password:'|81:0:''|80:1:'OK'|80:2:'Cancel'"
    "password|title:'\ud83d'|82:0:'L'*2000|81:0:''|80:1:'\ufffd'|80:2:'\x01'|opt_lng_password_caption='\ud83d'|opt_lng_password_label='L'*2000|opt_lng_button_ok='\uffff'|opt_lng_button_cancel='\x01'"
)
n=0
for entry in "${template_cases[@]}"; do
    n=$((n + 1))
    IFS='|' read -ra fields <<<"$entry"
    which=${fields[0]}
    expected=() pairs=()
    for f in "${fields[@]:1}"; do
        case $f in
        title:* | [0-9]*:*) expected+=("$f") ;;
        *) pairs+=("$f") ;;
        esac
    done
    write_show "$work/template$n.kiv" "${pairs[@]}"
    timeout 60 wine "$build/winKivDialogTest.exe" "$(winepath -w "$work/template$n.kiv")" template \
        "$(winepath -w "$work/template$n.txt")" "$which" </dev/null
    code=$?
    [ "$code" -eq 0 ] || { echo "FAILED: template case $n: exit $code"; fail=1; continue; }
    python3 - "$work/template$n.txt" "${expected[@]}" <<'PY' || { echo "FAILED: template case $n ($entry)"; fail=1; }
import sys
def units(text):
    data = text.encode('utf-16-le', 'surrogatepass')
    return ''.join('%04x' % int.from_bytes(data[i:i + 2], 'little') for i in range(0, len(data), 2)) or '-'
want = []
for e in sys.argv[2:]:
    if e.startswith('title:'):
        want.append('title ' + units(eval(e[6:], {'__builtins__': {}})))
    else:
        cls, ident, text = e.split(':', 2)
        want.append('item %s %s %s' % (cls, ident, units(eval(text, {'__builtins__': {}}))))
want.insert(1, 'items %d' % (len(want) - 1))
got = open(sys.argv[1]).read().split('\n')[:-1]
if got != want:
    for i in range(max(len(got), len(want))):
        g = got[i] if i < len(got) else '(none)'
        w = want[i] if i < len(want) else '(none)'
        if g != w:
            print('  line %d: got %s, expected %s' % (i + 1, g[:80], w[:80]))
    sys.exit(1)
PY
done

# Opened for real: the case's caption finds the dialog; the other texts are odd.
odd_pairs=("opt_lng_button_ok='\uffff'" "opt_lng_button_cancel='\ud800'"
    "opt_lng_password_label='\x01\x1b'*500" "opt_lng_print_button5=''"
    "opt_lng_print_button6='\udc00\x07'" "opt_lng_print_button7='W'*3000"
    "opt_lng_print_label='\uffff\x00x'" "CanRestore='1'")
live() { # what, dialog, xdotool steps, expected exit code, expected report
    local what=$1 which=$2 steps=$3 expected=$4 report=$5
    n=$((n + 1))
    local caption="Kiv odd texts $n"
    mkdir -p "$work/live$n"
    write_show "$work/live$n/Project.kiv" "opt_lng_password_caption='$caption'" \
        "opt_lng_print_caption='$caption'" "opt_usepass='1'" "opt_pass='ABC'" "${odd_pairs[@]}"
    local args=("$(winepath -w "$work/live$n/Project.kiv")" "$which" "$(winepath -w "$work/report$n.txt")")
    [ "$which" = password ] || args+=(- -1 report)
    timeout 60 wine "$build/winKivDialogTest.exe" "${args[@]}" &
    local pid=$!
    drive_dialog "$caption" "$steps" || { echo "FAILED: $what"; fail=1; }
    wait "$pid"
    local code=$?
    local got
    got=$(tr -d '\r' <"$work/report$n.txt" 2>/dev/null)
    if [ "$code" -ne "$expected" ] || [ "$got" != "$report" ]; then
        echo "FAILED: $what: exit $code, expected $expected; report '$got', expected '$report'"
        fail=1
    fi
}
live "odd texts: the right password is still taken" password "type --delay 40 ABC;key Return" 0 accepted
live "odd texts: Escape refuses the password" password "type --delay 40 ABC;key Escape" 1 refused
live "odd texts: Escape ends the print dialog" print "key Escape" 0 ended

[ "$fail" -eq 0 ] || { echo "--- error output"; tail -20 "$work/stderr.txt"; }
exit $fail
