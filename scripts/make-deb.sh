#!/usr/bin/env bash
# make-deb.sh BUILD_DIR OUT_DIR: runs cpack's DEB generator on a configured
# build folder and prints the path of vexlo_<version>_<arch>.deb in OUT_DIR.
set -euo pipefail
build=$1 out=$2
mkdir -p "$out"
made=$(cd "$build" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$out")
deb=$(sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p' <<<"$made")
if [[ ! -f "$deb" ]]; then
    echo "cpack made no package:" >&2
    echo "$made" >&2
    exit 1
fi
echo "$deb"
