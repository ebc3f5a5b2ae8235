#!/usr/bin/env bash
# The switch on X11 and on GNOME in one run, so that the two sets of figures
# come from the same machine under the same load: on X11 the keyboard hook's
# key press to cycle_next and Chromium through the extension (a private Xvfb
# with openbox), then the same three figures on GNOME in the Debian 13 root.
# Needs a build with the benchmarks (build/, or $BUILD_DIR).
#   bash bench/switch_x11_and_gnome.sh [switches]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
switches=${1:-30}
echo "== X11"
VEXLO_FORCE_XVFB=1 "$root/scripts/with-session.sh" "$build/bench/bench_keyboard_hook"
VEXLO_BINARY="$build/native-host/vexlo" ENABLE_BROWSER="$build/tests/config/enable_browser" \
    "$root/scripts/with-session.sh" node "$root/bench/extension_switch.mjs" "$switches"
echo "== GNOME"
BUILD_DIR=$build "$root/scripts/in-wayland-root.sh" "${VEXLO_WAYLAND_ROOT:-$("$root/scripts/wayland-root.sh")}" \
    env VEXLO_BINARY="$build/native-host/vexlo" ENABLE_BROWSER="$build/tests/config/enable_browser" \
    GNOME_REMOTE="$build/tests/wayland/gnome_remote" KEYPROBE="$build/tests/wayland/wayland_keyprobe" \
    node "$root/bench/gnome_switch.mjs" "$switches"
