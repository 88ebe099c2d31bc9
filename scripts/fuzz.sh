#!/usr/bin/env bash
# Runs every fuzz target for SECONDS each (default 60) from its seed corpus in
# tests/corpus/NAME; fails on any crash, leak or timeout.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
seconds=${1:-60}
[ -n "${KIV_FUZZ_BUILT:-}" ] || bash "$KIV_ROOT/scripts/build.sh" fuzz || exit 1
dir="$KIV_BUILD/fuzz"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
count=0
for exe in "$dir"/*_fuzz; do
    [ -x "$exe" ] || continue
    name=$(basename "$exe")
    seeds="$KIV_ROOT/tests/corpus/${name%_fuzz}"
    mkdir -p "$work/$name"
    args=("$work/$name")
    [ -d "$seeds" ] && args+=("$seeds")
    if "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=0 \
        -artifact_prefix="$work/$name-" "${args[@]}" >"$work/$name.log" 2>&1; then
        echo "fuzz $name: ok"
    else
        echo "fuzz $name: FAILED"; tail -n 40 "$work/$name.log"
        mkdir -p "$KIV_BUILD/fuzz-artifacts" && cp "$work/$name"-* "$KIV_BUILD/fuzz-artifacts/" 2>/dev/null
        failed=1
    fi
    count=$((count + 1))
done
echo "fuzz: $count targets run"
exit $failed
