#!/usr/bin/env bash
# Configures and builds one of the project's builds: target, host, fuzz or bench.
# Usage: scripts/build.sh KIND [ninja targets...]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
kind=$1; shift
dir="$KIV_BUILD/$kind"
case "$kind" in
    target) args=(-DCMAKE_TOOLCHAIN_FILE="$KIV_ROOT/cmake/mingw-i686.cmake"
                  -DKIV_DEPS_PREFIX="$KIV_CACHE/target") ;;
    host) args=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1) ;;
    fuzz) args=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DKIV_FUZZ=ON
                -DKIV_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
    bench) args=(-DKIV_BENCH=ON -DKIV_TESTS=OFF -DCMAKE_BUILD_TYPE=Release) ;;
    *) echo "unknown build: $kind" >&2; exit 2 ;;
esac
# ccache, when the machine has it, shares objects between clones and build folders.
if command -v ccache >/dev/null 2>&1; then
    args+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$KIV_ROOT" -B "$dir" -G Ninja "${args[@]}" >/dev/null
fi
ninja -C "$dir" -j "$KIV_JOBS" "$@"
