#!/usr/bin/env bash
# Runs a command inside the Debian 13 test root (current compositors, Chromium,
# Qt 6.8) in a private mount namespace: /proc, /sys and /dev of the machine, a
# fresh /run and /tmp, and the checkout and build folders at the same paths,
# so that a vexlo built here runs there as it is.
# Usage: in-wayland-root.sh ROOT COMMAND [ARGS...]
set -euo pipefail
root=$1
shift
checkout=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$checkout/build}
exec unshare --mount --propagation private -- bash -euo pipefail -c '
root=$1 checkout=$2 build=$3
shift 3
mount --rbind /proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --rbind /dev "$root/dev"
mount -t tmpfs -o mode=755 tmpfs "$root/run"
mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
for dir in "$checkout" "$build"; do
    mkdir -p "$root$dir"
    mount --bind "$dir" "$root$dir"
done
exec chroot "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=/root LANG=C.UTF-8 \
    VEXLO_CHECKOUT="$checkout" VEXLO_BUILD="$build" "$@"
' bash "$root" "$checkout" "$build" "$@"
