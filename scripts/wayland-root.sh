#!/usr/bin/env bash
# Makes the Debian 13 test root with current compositors (sway 1.10, KWin 6,
# GNOME Shell 48), Chromium and the Qt runtime, unless one with the same
# package list is there already, and prints its path. Debian 13 packages go
# into that root only, never into this machine. About 3 minutes and 1.7 GB
# from Debian's archive (mmdebstrap's default mirror).
# The root lives outside the checkout: ${VEXLO_WAYLAND_ROOT:-/var/tmp/vexlo-wayland-root}.
set -euo pipefail
root=${VEXLO_WAYLAND_ROOT:-/var/tmp/vexlo-wayland-root}
packages=(
    ca-certificates dbus dbus-user-session python3 procps nodejs fonts-dejavu-core
    # the compositors and their tools
    sway grim wl-clipboard kwin-wayland gnome-shell mutter xwayland
    # the browser
    chromium
    # what vexlo and the tests' helpers load
    libqt6widgets6 libqt6dbus6 libqt6network6 qt6-wayland qt6-image-formats-plugins
    libxcb-xinput0 libxcb-ewmh2 libxcb-icccm4 libxcb-keysyms1 libxcb-xtest0 libxkbcommon0 libwayland-client0
)
list=$(printf '%s\n' "${packages[@]}" | sort | tr '\n' ' ')
if [[ -f "$root/.vexlo-packages" && "$(cat "$root/.vexlo-packages")" == "$list" ]]; then
    echo "$root"
    exit 0
fi
command -v mmdebstrap >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends mmdebstrap >&2
echo "Making the Debian 13 test root in $root (a few minutes)" >&2
rm -rf "$root.new"
mmdebstrap --quiet --variant=apt --include="$(IFS=,; echo "${packages[*]}")" trixie "$root.new" >&2
echo "$list" >"$root.new/.vexlo-packages"
rm -rf "$root"
mv "$root.new" "$root"
echo "$root"
