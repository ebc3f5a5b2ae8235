#!/usr/bin/env bash
# Runs a command inside a private desktop session: its own session bus and,
# when no X server is reachable, a virtual one (Xvfb) with a window manager.
# Everything started here is stopped when the command ends.
set -euo pipefail
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT

address_file=$(mktemp)
dbus-daemon --session --nofork --print-address=3 3>"$address_file" &
pids+=($!)
for _ in $(seq 100); do [[ -s "$address_file" ]] && break; sleep 0.05; done
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$address_file")
rm -f "$address_file"

if [[ "${VEXLO_FORCE_XVFB:-0}" == 1 ]] || ! xdpyinfo >/dev/null 2>&1; then
    display=:$((90 + RANDOM % 400))
    while [[ -e /tmp/.X11-unix/X${display#:} ]]; do display=:$((90 + RANDOM % 400)); done
    Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
    pids+=($!)
    export DISPLAY=$display
    for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done
    openbox >/dev/null 2>&1 &
    pids+=($!)
    echo "No X display found: running on a virtual X server (Xvfb) at $DISPLAY" >&2
fi

"$@"
