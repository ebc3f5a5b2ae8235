#!/usr/bin/env bash
# Installs, builds and runs every test on a fresh Debian 12 machine (as root).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" --tests
"$root/scripts/build.sh"
# The fuzz target needs clang's libFuzzer and sanitizers: its own build folder.
fuzz_build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
CC=clang CXX=clang++ cmake -S "$root" -B "$fuzz_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVEXLO_FUZZ=ON -DVEXLO_BUILD_TESTS=OFF -DVEXLO_BUILD_BENCH=OFF >/dev/null
cmake --build "$fuzz_build" -j"$(nproc)" --target fuzz_messages
cd "${BUILD_DIR:-$root/build}"
VEXLO_FORCE_XVFB=1 "$root/scripts/with-session.sh" ctest --output-on-failure -j2 "$@"
cd "$fuzz_build"
ctest --output-on-failure "$@"
