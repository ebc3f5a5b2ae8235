#!/usr/bin/env bash
# Runs a Wayland test inside a test root, handing it the variables ctest set
# for it: the Debian 13 root named by VEXLO_WAYLAND_ROOT, or with --testing
# the Debian testing root named by VEXLO_TESTING_ROOT. Without the root the
# test fails in the test command's run and in CI, and is skipped (exit 77)
# when run by hand: the X11 stages run on any Debian 12 machine.
# Usage: in-root.sh [--testing] VAR... -- COMMAND [ARGS...]
set -euo pipefail
variable=VEXLO_WAYLAND_ROOT
if [[ "${1:-}" == "--testing" ]]; then
    variable=VEXLO_TESTING_ROOT
    shift
fi
root=${!variable:-}
if [[ -z "$root" || ! -x "$root/usr/bin/sway" ]]; then
    if [[ "${CI:-}" == true || "${VEXLO_NEEDS_ALL:-}" == 1 ]]; then
        echo "missing: the Wayland test root ($variable, made by scripts/wayland-root.sh)" >&2
        exit 1
    fi
    echo "no Wayland test root ($variable): skipped" >&2
    exit 77
fi
pass=()
while [[ $# -gt 0 && "$1" != "--" ]]; do
    pass+=("$1=${!1:-}")
    shift
done
shift
exec "$(dirname "$0")/../../scripts/in-wayland-root.sh" "$root" "${pass[@]}" "$@"
