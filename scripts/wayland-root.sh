#!/usr/bin/env bash
# Makes a Wayland test root with current compositors, Chromium and the Qt
# runtime, unless one with the same package list is there already, and prints
# its path. Their packages go into that root only, never into this machine.
# Usage: wayland-root.sh [SUITE]
#   trixie (the default): Debian 13 (sway 1.10, KWin 6.3, GNOME Shell 48),
#     in ${VEXLO_WAYLAND_ROOT:-/var/tmp/vexlo-wayland-root}
#   testing: today's desktops (sway 1.12, KWin 6.7, GNOME Shell 50),
#     in ${VEXLO_TESTING_ROOT:-/var/tmp/vexlo-testing-root}
# Each takes a few minutes and about 2 GB from Debian's archive (mmdebstrap's
# default mirror); the roots live outside the checkout.
set -euo pipefail
suite=${1:-trixie}
options=()
case "$suite" in
    trixie) root=${VEXLO_WAYLAND_ROOT:-/var/tmp/vexlo-wayland-root} ;;
    # The archive copy reachable here serves testing's Release files past
    # their Valid-Until date.
    testing) root=${VEXLO_TESTING_ROOT:-/var/tmp/vexlo-testing-root}
             options+=(--aptopt='Acquire::Check-Valid-Until "false"') ;;
    *) echo "wayland-root.sh: no such suite: $suite (trixie or testing)" >&2; exit 2 ;;
esac
packages=(
    ca-certificates dbus dbus-user-session python3 procps nodejs fonts-dejavu-core
    # the compositors and their tools
    sway grim wl-clipboard kwin-wayland gnome-shell mutter xwayland
    # the browser
    chromium
    # what vexlo and the tests' helpers load
    libqt6widgets6 libqt6dbus6 libqt6network6 qt6-wayland qt6-image-formats-plugins
    libxcb-xinput0 libxcb-ewmh2 libxcb-icccm4 libxcb-keysyms1 libxcb-xtest0 libxkbcommon0 libwayland-client0
    # what the package tests read in a copy: the manual page
    man-db
)
list=$(printf '%s\n' "${packages[@]}" | sort | tr '\n' ' ')
if [[ -f "$root/.vexlo-packages" && "$(cat "$root/.vexlo-packages")" == "$list" ]]; then
    echo "$root"
    exit 0
fi
command -v mmdebstrap >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends mmdebstrap >&2
echo "Making the $suite test root in $root (a few minutes)" >&2
rm -rf "$root.new"
mmdebstrap --quiet --variant=apt "${options[@]}" --include="$(IFS=,; echo "${packages[*]}")" "$suite" "$root.new" >&2
echo "$list" >"$root.new/.vexlo-packages"
rm -rf "$root"
mv "$root.new" "$root"
echo "$root"
