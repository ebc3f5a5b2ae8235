#!/usr/bin/env bash
# Installs, builds and starts Vexlo as a user would start it directly. Run
# it as yourself: only installing missing packages asks for sudo; the build
# and Vexlo run as you.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
if [[ -e "$build" && ! -w "$build" ]]; then
    echo "$build belongs to another user (scripts/test.sh run as root makes it): remove it, or name another folder in BUILD_DIR" >&2
    exit 1
fi
"$root/scripts/install-deps.sh"
# The tests' switches off, whatever a test run left in the build folder.
BUILD_DIR=$build "$root/scripts/build.sh" -DVEXLO_BUILD_TESTS=OFF -DVEXLO_BUILD_BENCH=OFF -DVEXLO_TEST_HOOKS=OFF
# In a desktop session (X11, or Wayland with its compositor's socket) Vexlo
# runs right there; without one, on a private virtual X server.
if [[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]] && { [[ -n "${WAYLAND_DISPLAY:-}" ]] || xdpyinfo >/dev/null 2>&1; }; then
    exec "$build/native-host/vexlo" </dev/null
fi
exec "$root/scripts/with-session.sh" "$build/native-host/vexlo" </dev/null
