#!/usr/bin/env bash
# unpack.sh SOURCE_DIR BUILD_DIR OUT_DIR: makes this build's Debian package
# (OUT_DIR/vexlo.deb) and unpacks its files into OUT_DIR/root the way dpkg
# would install them, leaving the machine as it was.
set -euo pipefail
source_dir=$1 build=$2 out=$3
rm -rf "$out/deb" "$out/root" "$out/vexlo.deb"
deb=$("$source_dir/scripts/make-deb.sh" "$build" "$out/deb")
ln -s "$deb" "$out/vexlo.deb"
dpkg -x "$deb" "$out/root"
