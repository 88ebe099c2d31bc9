#!/usr/bin/env bash
# With d3d9.dll hidden from the program, the 3D engine factory answers no engine and the
# program goes on: no Direct3D is not a failed start.
# Arguments: the build folder and the source folder.
set -u
build=$1
source "$2/scripts/env.sh"
export DISPLAY=${DISPLAY:-:77}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
WINEDLLOVERRIDES=d3d9=d KIV_EXPECT_NO_D3D=1 timeout 120 wine "$build/win3DEngine9_test.exe" \
    --gtest_filter='Engine9Factory.*:Direct3D9.*' >"$out" 2>&1
code=$?
if [ "$code" -ne 0 ] || ! grep -q "OK \] Engine9Factory.FactoryFollowsTheLibrary" "$out"; then
    echo "FAILED: the factory without d3d9.dll (exit $code)"
    cat "$out"
    exit 1
fi
exit 0
