#!/usr/bin/env bash
# Installs, builds and runs every test on a fresh Debian 12 machine (as root).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
# Every test runs here: one that lacks a tool, a server or a test root fails
# and says what it lacks (run by hand, alone, it is skipped).
export VEXLO_NEEDS_ALL=1
"$root/scripts/install-deps.sh" --tests
# The Wayland stage's roots (Debian 13, and Debian testing with today's
# desktops) are made (or found) while the rest builds and runs.
wayland_root_out=$(mktemp)
testing_root_out=$(mktemp)
{ "$root/scripts/wayland-root.sh" trixie >"$wayland_root_out" &&
  "$root/scripts/wayland-root.sh" testing >"$testing_root_out"; } &
wayland_root_job=$!
# The fuzz target needs clang's libFuzzer and sanitizers: its own build folder.
# The main build runs it as one of its tests.
fuzz_build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
CC=clang CXX=clang++ cmake -S "$root" -B "$fuzz_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVEXLO_FUZZ=ON -DVEXLO_BUILD_TESTS=OFF -DVEXLO_BUILD_BENCH=OFF >/dev/null
cmake --build "$fuzz_build" -j"$(nproc)" --target fuzz_messages fuzz_files
"$root/scripts/build.sh" -DVEXLO_BUILD_TESTS=ON -DVEXLO_BUILD_BENCH=ON -DVEXLO_TEST_HOOKS=ON \
    -DVEXLO_VENDOR_BASE_URL=http://127.0.0.1:9 -DVEXLO_FUZZER="$fuzz_build/tests/fuzz/fuzz_messages" \
    -DVEXLO_FILES_FUZZER="$fuzz_build/tests/fuzz/fuzz_files"
cd "${BUILD_DIR:-$root/build}"
status=0
VEXLO_FORCE_XVFB=1 "$root/scripts/with-session.sh" ctest --output-on-failure -j2 -LE wayland "$@" || status=$?
# The Wayland stage: current compositors and Chromium in the Debian 13 and
# Debian testing roots (made on the first run, kept for the next ones). The
# package it installs there is the one the X11 stage made as a user.
if wait "$wayland_root_job"; then
    VEXLO_WAYLAND_ROOT=$(cat "$wayland_root_out") VEXLO_TESTING_ROOT=$(cat "$testing_root_out") \
        ctest --output-on-failure -L wayland -FS vexlo_made_package "$@" || status=$?
else
    echo "Could not make the Wayland test roots: the Wayland stage did not run" >&2
    status=1
fi
rm -f "$wayland_root_out" "$testing_root_out"
exit "$status"
