#!/usr/bin/env bash
# The test command: sets the machine up, builds every build, starts the services the
# target's tests need, runs every test of the host and target builds, checks the code
# format, smoke-runs each fuzz target, and exits non-zero on any failure.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
source "$KIV_ROOT/scripts/services.sh"
cd "$KIV_ROOT"

bash scripts/setup.sh || exit 1

failed=0
step() { printf '\n==== %s\n' "$*"; }

step "format"
if ! git ls-files -z -- '*.cpp' '*.h' | xargs -0 -r clang-format --dry-run --Werror; then
    echo "format: some files do not follow .clang-format"; failed=1
fi

step "build target"; bash scripts/build.sh target || exit 1
step "build host"; bash scripts/build.sh host || exit 1
step "build fuzz"; bash scripts/build.sh fuzz || exit 1

trap kiv_services_stop EXIT
kiv_services_start

step "host tests"
(cd "$KIV_BUILD/host" && ctest -j "$KIV_JOBS" --output-on-failure) || failed=1
step "target tests"
(cd "$KIV_BUILD/target" && ctest -j "$KIV_JOBS" --output-on-failure) || failed=1
step "fuzz smoke"
KIV_FUZZ_BUILT=1 bash scripts/fuzz.sh "${KIV_FUZZ_SMOKE:-5}" || failed=1

if [ $failed = 0 ]; then echo "ALL PASSED"; else echo "SOME FAILED"; fi
exit $failed
