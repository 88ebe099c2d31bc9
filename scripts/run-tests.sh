#!/usr/bin/env bash
# Runs the tests of one build (host or target) with ctest, starting Xvfb, PulseAudio and
# the wineserver first when they are not running; leaves them running for the next call.
# Usage: scripts/run-tests.sh host|target [ctest arguments, e.g. -R rixLists]
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
source "$KIV_ROOT/scripts/services.sh"
kind=$1; shift
kiv_services_start
cd "$KIV_BUILD/$kind" && ctest -j "$KIV_JOBS" --output-on-failure "$@"
