#!/usr/bin/env bash
# Runs one Windows program of the target build under the project's Wine prefix; the exit
# code is the program's own.
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
exec wine "$@"
