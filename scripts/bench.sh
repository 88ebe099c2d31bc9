#!/usr/bin/env bash
# Builds the benchmarks (host, optimised) and runs each; every benchmark prints its
# results as lines "ratio NAME VALUE" (higher is better), which this script passes on. Then
# the start-up benchmark runs the target build's player under Wine (scripts/bench-startup.sh).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
bash "$KIV_ROOT/scripts/build.sh" bench
for exe in "$KIV_BUILD/bench"/*_bench; do
    [ -x "$exe" ] || continue
    "$exe" --benchmark_min_time=0.2 2>&1 | grep -E '^ratio ' || {
        echo "benchmark $(basename "$exe") printed no ratio" >&2; exit 1; }
done
# Start-up is measured on the target build under Wine.
if command -v wine >/dev/null 2>&1; then
    bash "$KIV_ROOT/scripts/bench-startup.sh"
else
    echo "benchmark startup_vs_hello_window needs wine" >&2; exit 1
fi
