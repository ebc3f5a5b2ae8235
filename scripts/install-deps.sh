#!/usr/bin/env bash
# Installs what building and testing Vexlo needs on Debian 12 (run as root).
set -euo pipefail
packages=(
    build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
    qt6-base-dev qt6-base-dev-tools qt6-image-formats-plugins qt6-wayland libgl-dev libwayland-dev
    libx11-dev libxcb1-dev libxcb-xinput-dev libxcb-xtest0-dev libxcb-ewmh-dev libxcb-icccm4-dev libxcb-keysyms1-dev libxkbcommon-dev
    libsimdjson-dev
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    dbus dbus-x11 libglib2.0-bin xvfb openbox xcompmgr xdotool xclip x11-utils x11-xserver-utils nodejs
)
if [[ "${1:-}" == "--tests" ]]; then
    packages+=(chromium mmdebstrap)
fi
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
    apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
