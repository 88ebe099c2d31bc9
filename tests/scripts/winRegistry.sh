#!/usr/bin/env bash
# Registry values written by the wrapper, checked with the system's own registry tool, and a
# value set by that tool read by the wrapper. Arguments: the build folder and the source folder.
set -u
build=$1
source "$2/scripts/env.sh"
export DISPLAY=${DISPLAY:-:77}
key='HKCU\Software\KivRegistryOutside'
out=$(mktemp)
trap 'rm -f "$out"; wine reg delete "$key" /f >/dev/null 2>&1' EXIT
fail=0
check() { # description, command...
    local what=$1; shift
    if ! "$@"; then echo "FAILED: $what"; fail=1; fi
}
wine reg add "$key" /v FromOutside /t REG_SZ /d "set by reg" /f >/dev/null 2>&1
timeout 120 wine "$build/winRegistry_test.exe" --gtest_also_run_disabled_tests \
    --gtest_filter='winRegistryOutside.*' --gtest_brief=1 2>/dev/null
code=$?
check "the wrapper reads the outside value and writes its own (exit $code)" test "$code" -eq 0
wine reg query "$key" 2>/dev/null | tr -d '\r' >"$out"
check "wide string value" grep -qE '^ +WideText +REG_SZ +wide value$' "$out"
check "ANSI string value" grep -qE '^ +AnsiText +REG_SZ +ansi value$' "$out"
check "binary value" grep -qiE '^ +Bytes +REG_BINARY +DEAD01$' "$out"
[ "$fail" -eq 0 ] || { echo "--- reg query"; cat "$out"; }
exit $fail
