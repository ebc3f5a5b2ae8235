#!/usr/bin/env bash
# Installs what building, packaging and testing Vexlo needs on Debian 12.
# Only missing packages are installed: as root with apt-get, otherwise
# through sudo, after saying so.
set -euo pipefail
packages=(
    build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
    qt6-base-dev qt6-base-dev-tools qt6-image-formats-plugins qt6-wayland libgl-dev libwayland-dev
    libx11-dev libxcb1-dev libxcb-xinput-dev libxcb-xtest0-dev libxcb-res0-dev libxcb-ewmh-dev libxcb-icccm4-dev libxcb-keysyms1-dev libxkbcommon-dev
    libboost-json1.81-dev libsimdjson-dev
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    dbus dbus-x11 libglib2.0-bin xvfb openbox xcompmgr xdotool xclip x11-utils x11-xserver-utils nodejs
    dpkg-dev file
)
if [[ "${1:-}" == "--tests" ]]; then
    packages+=(chromium mmdebstrap lintian desktop-file-utils man-db rsync openssl)
fi
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
((${#missing[@]})) || exit 0
as_root=()
if ((EUID != 0)); then
    if ! command -v sudo >/dev/null; then
        echo "Vexlo needs these Debian packages; install them as root and run this again:" >&2
        echo "    apt-get install ${missing[*]}" >&2
        exit 1
    fi
    echo "Vexlo needs these Debian packages: ${missing[*]}" >&2
    echo "Installing them with sudo apt-get (sudo may ask for your password); the rest runs as $(id -un)." >&2
    as_root=(sudo)
fi
"${as_root[@]}" apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
