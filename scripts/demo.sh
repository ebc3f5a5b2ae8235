#!/usr/bin/env bash
# Shows the switcher in Chromium with three local pages, on a private X
# server (so it runs with a display or without one), and writes demo.png.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" --tests
"$root/scripts/build.sh"
node "$root/scripts/demo.mjs" "${1:-demo.png}"
