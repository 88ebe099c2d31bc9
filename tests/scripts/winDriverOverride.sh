#!/usr/bin/env bash
# The driver override seen from outside: the test program's own system version is set to XP
# and a fake NVIDIA adapter is added to the device map; the three values must be there while
# the program runs and gone (or back to their old contents) after it ends. Arguments: the
# build folder and the source folder.
set -u
build=$1
source "$2/scripts/env.sh"
export DISPLAY=${DISPLAY:-:77}
exe=winDriverOverride_test.exe
appdefaults="HKCU\\Software\\Wine\\AppDefaults\\$exe"
map='HKLM\HARDWARE\DEVICEMAP\VIDEO'
# Below Software: the system's own video keys are volatile and take no new keys.
adapter_path='Software\KivDriverOverrideTest\Video\0000'
adapter="HKLM\\$adapter_path"
device='\Device\Video1'
work=$(mktemp -d)
go="$work/go"
cleanup() {
    wine reg delete "$appdefaults" /f >/dev/null 2>&1
    wine reg delete "$map" /v "$device" /f >/dev/null 2>&1
    wine reg delete "HKLM\\Software\\KivDriverOverrideTest" /f >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT
fail=0
check() { # description, command...
    local what=$1; shift
    if ! "$@"; then echo "FAILED: $what"; fail=1; fi
}
query() { wine reg query "$adapter" 2>/dev/null | tr -d '\r'; }

wine reg add "$appdefaults" /v Version /t REG_SZ /d winxp /f >/dev/null 2>&1
wine reg add "$adapter" /v "Device Description" /t REG_SZ /d "NVIDIA GeForce Kiv Test" /f >/dev/null 2>&1
wine reg add "$map" /v "$device" /t REG_SZ /d "\\Registry\\Machine\\$adapter_path" /f >/dev/null 2>&1
# One value existed before as a number, one as an empty binary value; the third did not.
wine reg add "$adapter" /v "_$exe:D3DOGL_67207556" /t REG_DWORD /d 305419896 /f >/dev/null 2>&1
wine reg add "$adapter" /v "_$exe:D3DOGL_70835937" /t REG_BINARY /f >/dev/null 2>&1
query >"$work/before"

KIV_OVERRIDE_GO="$(winepath -w "$go" 2>/dev/null)" timeout 120 wine "$build/$exe" \
    --gtest_also_run_disabled_tests --gtest_filter='winDriverOverrideOutside.*' \
    --gtest_brief=1 >"$work/out" 2>/dev/null &
pid=$!
for _ in $(seq 1 600); do
    grep -q 'override applied' "$work/out" 2>/dev/null && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
done
query >"$work/during"
touch "$go"
wait $pid
code=$?
query >"$work/after"

check "the program ran its start and end (exit $code)" test "$code" -eq 0
check "first value written while running" \
    grep -qiE "^ +_$exe:D3DOGL_67207556 +REG_BINARY +00000000$" "$work/during"
check "second value written while running" \
    grep -qiE "^ +_$exe:D3DOGL_70835937 +REG_BINARY +00000000$" "$work/during"
check "third value written while running" \
    grep -qiE "^ +_$exe:D3D_60461791 +REG_BINARY +92529260$" "$work/during"
check "the number is a number again afterwards" \
    grep -qiE "^ +_$exe:D3DOGL_67207556 +REG_DWORD +0x12345678$" "$work/after"
check "the empty value is still there, empty" \
    grep -qiE "^ +_$exe:D3DOGL_70835937 +REG_BINARY *$" "$work/after"
check "the value the program created is gone" \
    bash -c "! grep -qi 'D3D_60461791' '$work/after'"
check "the adapter key ends as it began" cmp -s "$work/before" "$work/after"
if [ "$fail" -ne 0 ]; then
    for f in before during after out; do echo "--- $f"; cat "$work/$f"; done
fi
exit $fail
