#!/usr/bin/env bash
# Runs a Wayland test inside the Debian 13 root named by VEXLO_WAYLAND_ROOT,
# handing it the variables ctest set for it. Without a root the test is
# skipped (exit 77): the X11 stages run on any Debian 12 machine.
# Usage: in-root.sh VAR... -- COMMAND [ARGS...]
set -euo pipefail
root=${VEXLO_WAYLAND_ROOT:-}
if [[ -z "$root" || ! -x "$root/usr/bin/sway" ]]; then
    echo "no Wayland test root (VEXLO_WAYLAND_ROOT): skipped" >&2
    exit 77
fi
pass=()
while [[ $# -gt 0 && "$1" != "--" ]]; do
    pass+=("$1=${!1:-}")
    shift
done
shift
exec "$(dirname "$0")/../../scripts/in-wayland-root.sh" "$root" "${pass[@]}" "$@"
