#!/usr/bin/env bash
# unpack.sh MADE_DIR OUT_DIR: the package run-as-user.sh made with
# scripts/package.sh (MADE_DIR/vexlo.deb), linked as OUT_DIR/vexlo.deb and
# unpacked into OUT_DIR/root the way dpkg would install it, leaving the
# machine as it was.
set -euo pipefail
made=$1 out=$2
deb=$(readlink -f "$made/vexlo.deb")
[[ -f "$deb" ]] || { echo "no package in $made (package-run-as-user makes it)" >&2; exit 1; }
rm -rf "$out/root" "$out/vexlo.deb"
ln -s "$deb" "$out/vexlo.deb"
dpkg -x "$deb" "$out/root"
