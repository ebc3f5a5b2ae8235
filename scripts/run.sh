#!/usr/bin/env bash
# Installs, builds and starts Vexlo as a user would start it directly.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" -DVEXLO_BUILD_TESTS=OFF -DVEXLO_BUILD_BENCH=OFF
# In a desktop session (X11, or Wayland with its compositor's socket) Vexlo
# runs right there; without one, on a private virtual X server.
if [[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]] && { [[ -n "${WAYLAND_DISPLAY:-}" ]] || xdpyinfo >/dev/null 2>&1; }; then
    exec "${BUILD_DIR:-$root/build}/native-host/vexlo" </dev/null
fi
exec "$root/scripts/with-session.sh" "${BUILD_DIR:-$root/build}/native-host/vexlo" </dev/null
