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
# A library our programs were linked with whose soname Debian 13 does not
# have (simdjson moved on) comes from this machine, in a folder of its own
# that a private copy of the root loader cache lists for every process.
libraries=/run/vexlo-libraries
mkdir -p "$root$libraries"
for program in "$build/native-host/vexlo" "$build/tests/config/enable_browser"; do
    [[ -x "$program" ]] || continue
    for name in $(chroot "$root" ldd "$program" | sed -n "s/^[[:space:]]*\([^ ]*\) => not found$/\1/p"); do
        host=$(ldd "$program" | sed -n "s|^[[:space:]]*$name => \([^ ]*\) .*|\1|p")
        [[ -n "$host" ]] && cp -L "$host" "$root$libraries/$name"
    done
done
if [[ -n "$(ls -A "$root$libraries")" ]]; then
    printf "include /etc/ld.so.conf\n%s\n" "$libraries" >"$root/run/vexlo-ld.so.conf"
    chroot "$root" ldconfig -f /run/vexlo-ld.so.conf -C /run/vexlo-ld.so.cache
    mount --bind "$root/run/vexlo-ld.so.cache" "$root/etc/ld.so.cache"
fi
exec chroot "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=/root LANG=C.UTF-8 \
    VEXLO_CHECKOUT="$checkout" VEXLO_BUILD="$build" "$@"
' bash "$root" "$checkout" "$build" "$@"
