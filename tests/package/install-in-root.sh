#!/usr/bin/env bash
# install-in-root.sh [--testing] DEB SCRATCH [NAME=VALUE...] COMMAND [ARGS...]:
# the package as a user of Debian 13 (with --testing: Debian testing) gets it.
# An overlay over the Wayland test root named by VEXLO_WAYLAND_ROOT (or
# VEXLO_TESTING_ROOT) takes every change in SCRATCH, so the root stays as it
# was; DEB is put at /var/cache/vexlo.deb there and COMMAND runs inside, as
# scripts/in-wayland-root.sh runs it. Without the root it fails in the test
# command's run and in CI, and is skipped (77) when run by hand.
set -euo pipefail
variable=VEXLO_WAYLAND_ROOT
if [[ "${1:-}" == "--testing" ]]; then
    variable=VEXLO_TESTING_ROOT
    shift
fi
deb=$(readlink -f "$1") scratch=$2
shift 2
root=${!variable:-}
if [[ -z "$root" || ! -x "$root/usr/bin/sway" ]]; then
    if [[ "${CI:-}" == true || "${VEXLO_NEEDS_ALL:-}" == 1 ]]; then
        echo "missing: the Wayland test root ($variable, made by scripts/wayland-root.sh)" >&2
        exit 1
    fi
    echo "no Wayland test root ($variable): skipped" >&2
    exit 77
fi
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$scratch"
mkdir -p "$scratch/upper" "$scratch/work" "$scratch/merged"
trap 'rm -rf "$scratch"' EXIT
# The overlay lives in a mount namespace of its own and goes with it.
unshare --mount --propagation private -- bash -euo pipefail -c '
root=$1 scratch=$2 deb=$3 here=$4
shift 4
mount -t overlay overlay -o "lowerdir=$root,upperdir=$scratch/upper,workdir=$scratch/work" "$scratch/merged"
cp "$deb" "$scratch/merged/var/cache/vexlo.deb"
"$here/../../scripts/in-wayland-root.sh" "$scratch/merged" "$@"
' bash "$root" "$scratch" "$deb" "$here" "$@"
