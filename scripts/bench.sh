#!/usr/bin/env bash
# Builds the benchmarks (host, optimised) and runs each; every benchmark prints its
# results as lines "ratio NAME VALUE" (higher is better), which this script passes on; a line
# with a goal goes on "goal GOAL met" or "goal GOAL below", and the lines below their goals
# are listed again at the end. Then the start-up benchmark runs the target build's player
# under Wine (scripts/bench-startup.sh).
# Usage: scripts/bench.sh [PROGRAM...]: only those benchmark programs (such as
# KivSlideProducer_bench; "startup" for the start-up benchmark), all of them without names.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
wanted() { # program name
    [ ${#chosen[@]} -eq 0 ] && return 0
    local c
    for c in "${chosen[@]}"; do [ "$c" = "$1" ] && return 0; done
    return 1
}
chosen=("$@")
programs=()
for c in "${chosen[@]}"; do [ "$c" != startup ] && programs+=("$c"); done
if [ ${#chosen[@]} -eq 0 ] || [ ${#programs[@]} -gt 0 ]; then
    bash "$KIV_ROOT/scripts/build.sh" bench "${programs[@]}"
fi
below=()
for exe in "$KIV_BUILD/bench"/*_bench; do
    [ -x "$exe" ] || continue
    wanted "$(basename "$exe")" || continue
    lines=$("$exe" --benchmark_min_time=0.2 2>&1 | grep -E '^ratio ') || {
        echo "benchmark $(basename "$exe") printed no ratio" >&2; exit 1; }
    echo "$lines"
    while read -r _ name value _ goal verdict; do
        [ "$verdict" = below ] && below+=("$name $value (goal $goal)")
    done <<<"$lines"
done
# Start-up is measured on the target build under Wine.
if wanted startup; then
    if command -v wine >/dev/null 2>&1; then
        bash "$KIV_ROOT/scripts/bench-startup.sh"
    else
        echo "benchmark startup_vs_hello_window needs wine" >&2; exit 1
    fi
fi
if [ ${#below[@]} -gt 0 ]; then
    echo "below their goals:"
    printf '  %s\n' "${below[@]}"
fi
