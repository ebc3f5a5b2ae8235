#!/usr/bin/env bash
# The switch's three latencies on X11, sway and KDE Plasma, one after the
# other in one run on the same machine: a key to cycle_next on the owner's
# stdout, Tab held to the strip on screen, Control's release to the chosen
# tab visible (quick and held).
#   bench/switch_side_by_side.sh [switches]
# Uses build/ (or $BUILD_DIR) and the Debian 13 root scripts/wayland-root.sh
# makes (or $VEXLO_WAYLAND_ROOT).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
switches=${1:-30}
echo "== X11 (Xvfb, openbox)"
"$root/scripts/with-session.sh" "$build/bench/bench_keyboard_hook" | grep -i "cycle_next"
VEXLO_BINARY="$build/native-host/vexlo" ENABLE_BROWSER="$build/tests/config/enable_browser" \
    node "$root/bench/extension_switch.mjs" "$switches"
echo "== Wayland (sway, KWin)"
wayland_root=${VEXLO_WAYLAND_ROOT:-$("$root/scripts/wayland-root.sh")}
BUILD_DIR="$build" "$root/scripts/in-wayland-root.sh" "$wayland_root" env \
    VEXLO_BINARY="$build/native-host/vexlo" ENABLE_BROWSER="$build/tests/config/enable_browser" \
    TYPIST="$build/tests/wayland/wayland_typist" KEYPROBE="$build/tests/wayland/wayland_keyprobe" \
    node "$root/bench/wayland_switch.mjs" "$switches"
