#!/usr/bin/env bash
# Installs, builds and runs every test on a fresh Debian 12 machine (as root).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" --tests
"$root/scripts/build.sh" -DVEXLO_BUILD_TESTS=ON -DVEXLO_BUILD_BENCH=ON
cd "${BUILD_DIR:-$root/build}"
VEXLO_FORCE_XVFB=1 "$root/scripts/with-session.sh" ctest --output-on-failure -j2 "$@"
