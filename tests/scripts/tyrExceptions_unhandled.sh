#!/usr/bin/env bash
# An exception that escapes the program ends it with exit code 1 after its report (on
# standard error for a console program, in the "Application Error" box otherwise); EAbort
# ends it silently. Arguments: the build folder and the source folder.
set -u
build=$1
src=$2
if [ -f "$build/tyrExceptionsProbe.exe" ]; then
    run=("$src/scripts/wine-run.sh" "$build/tyrExceptionsProbe.exe")
    target=1
else
    run=("$build/tyrExceptionsProbe")
    target=0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# check MODE EXPECTED_CODE STDERR_REGEX STDOUT_REGEX (an empty regex: the stream is empty)
check() {
    local mode=$1 code=$2 err=$3 out=$4 rc
    # A mode may carry its own arguments: split on blanks.
    "${run[@]}" $mode >"$work/out" 2>"$work/err"
    rc=$?
    # Wine adds its own diagnostics; only the program's lines count.
    grep -v -E '^[0-9a-f]{4}:(err|fixme|warn):' "$work/err" | tr -d '\r' >"$work/err.clean"
    tr -d '\r' <"$work/out" >"$work/out.clean"
    if [ "$rc" != "$code" ]; then
        echo "$mode: exit code $rc, expected $code"; failed=1
    fi
    for stream in err out; do
        local want=$err
        [ $stream = out ] && want=$out
        if [ -z "$want" ]; then
            if [ -s "$work/$stream.clean" ]; then
                echo "$mode: unexpected std$stream:"; cat "$work/$stream.clean"; failed=1
            fi
        elif ! tr '\n' '~' <"$work/$stream.clean" | grep -q -E "$want"; then
            echo "$mode: std$stream does not match $want:"; cat "$work/$stream.clean"; failed=1
        fi
    done
}

name='tyrExceptionsProbe(\.exe)?'
hex='[0-9A-F]{8,16}' # 8 digits on the target, wider host addresses
check ok 0 '' '^ended normally~$'
check throw 1 "^Exception EConvertError  in module $name at $hex\.~Bad value\.~~$" ''
check abort 1 '' ''
check assert 1 '' ''
check foreign 1 "^Exception int  in module $name at $hex~$" ''
check thread 1 "^Exception EStreamReadError  in module $name at $hex\.~Orvane Exception: \"EStreamReadError\"\.~~$" ''
# Two threads fail at once: one report, then the end.
check twothreads 1 "^Exception EStreamReadError  in module $name at $hex\.~Orvane Exception: \"EStreamReadError\"\.~~$" ''
check window 1 '' "^BOX\|Application Error\|8208\|Exception EConvertError  in module $name at $hex\.~Bad value\.~~$"
# The last-chance calls run after the report, the latest first, one that raises does not
# stop the others, and the memory log is saved.
logfile=$work/probe.log
[ $target = 1 ] && logfile="Z:$logfile"
check "lastchance $logfile" 1 "^Exception EConvertError  in module $name at $hex\.~Bad value\.~~$" '^last registered~first registered~$'
if ! tr -d '\r' <"$work/probe.log" 2>/dev/null | grep -q 'logged before the end'; then
    echo "lastchance: the memory log was not saved"; failed=1
fi
if [ $target = 1 ]; then
    # A worker thread reserves stack for the report of its own overflow.
    check threadoverflow 1 "^Exception EStackOverflow  in module $name at $hex\.~Stack overflow\.~~$" ''
    # A fault inside the C libraries' code is not raised through their frames.
    check clibfault 1 "^Exception EAccessViolation  in module $name at $hex\.~Access violation at address $hex in module '.*tyrExceptionsProbe\.exe'\. Write of address 000000[0-9A-F]{2}\.~~$" ''
    check fault 1 "^Exception EAccessViolation  in module $name at $hex\.~Access violation at address $hex in module '.*tyrExceptionsProbe\.exe'\. Write of address 00000000\.~~$" ''
fi
exit $failed
