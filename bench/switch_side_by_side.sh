#!/usr/bin/env bash
# The switch's three latencies on X11 and on the Wayland desktops, one after
# the other in one run, so that every set of figures comes from the same
# machine under the same load: a key to cycle_next on the owner's stdout, Tab
# held to the strip on screen, Control's release to the chosen tab visible
# (quick and held). X11 runs on a private Xvfb with openbox, the rest in the
# Debian 13 root (scripts/wayland-root.sh, or $VEXLO_WAYLAND_ROOT).
# Needs a build with the benchmarks (build/, or $BUILD_DIR).
#   bash bench/switch_side_by_side.sh [switches] [x11 sway gnome kde]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
switches=${1:-30}
shift || true
desktops=("${@:-x11 sway gnome kde}")
read -r -a desktops <<<"${desktops[*]}"
wayland_root=
for desktop in "${desktops[@]}"; do
    echo "== $desktop"
    if [[ $desktop == x11 ]]; then
        VEXLO_FORCE_XVFB=1 "$root/scripts/with-session.sh" "$build/bench/bench_keyboard_hook" | grep -i "cycle_next"
        VEXLO_BINARY="$build/native-host/vexlo" ENABLE_BROWSER="$build/tests/config/enable_browser" \
            "$root/scripts/with-session.sh" node "$root/bench/extension_switch.mjs" "$switches"
        continue
    fi
    wayland_root=${wayland_root:-${VEXLO_WAYLAND_ROOT:-$("$root/scripts/wayland-root.sh")}}
    BUILD_DIR=$build "$root/scripts/in-wayland-root.sh" "$wayland_root" env \
        VEXLO_BINARY="$build/native-host/vexlo" ENABLE_BROWSER="$build/tests/config/enable_browser" \
        TYPIST="$build/tests/wayland/wayland_typist" KEYPROBE="$build/tests/wayland/wayland_keyprobe" \
        GNOME_REMOTE="$build/tests/wayland/gnome_remote" \
        node "$root/bench/${desktop}_switch.mjs" "$switches"
done
