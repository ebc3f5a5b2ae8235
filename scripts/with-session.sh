#!/usr/bin/env bash
# Runs a command inside a private desktop session: its own session bus and,
# when no X server is reachable, a virtual one (Xvfb) with a window manager.
# Everything started here is stopped when the command ends.
set -euo pipefail
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT

if [[ -z "${XDG_RUNTIME_DIR:-}" ]]; then
    export XDG_RUNTIME_DIR=$(mktemp -d)
    chmod 700 "$XDG_RUNTIME_DIR"
fi

address_file=$(mktemp)
# Without the machine's service folders: nothing installed here starts on demand.
dbus-daemon --config-file="$(dirname "$0")/private-session-bus.conf" --nofork --print-address=3 \
    3>"$address_file" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [[ -s "$address_file" ]] && break; sleep 0.05; done
export DBUS_SESSION_BUS_ADDRESS=$(head -n1 "$address_file")
rm -f "$address_file"

if [[ "${VEXLO_FORCE_XVFB:-0}" == 1 ]] || ! xdpyinfo >/dev/null 2>&1; then
    # Xvfb picks a free display number itself and writes it once it accepts clients.
    display_file=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
    pids+=($!)
    for _ in $(seq 200); do [[ -s "$display_file" ]] && break; sleep 0.05; done
    export DISPLAY=:$(head -n1 "$display_file")
    rm -f "$display_file"
    openbox >/dev/null 2>&1 &
    pids+=($!)
    echo "No X display found: running on a virtual X server (Xvfb) at $DISPLAY" >&2
fi

"$@"
