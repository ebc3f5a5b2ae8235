#!/usr/bin/env bash
# Builds the Debian package vexlo_<version>_<arch>.deb into the repository's
# folder (from a build folder of its own, build-package/ or $PACKAGE_BUILD_DIR),
# ready for `sudo apt install ./vexlo_*.deb`. Run it as yourself: only
# installing missing packages asks for sudo.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${PACKAGE_BUILD_DIR:-$root/build-package}
"$root/scripts/install-deps.sh"
# A folder of its own: the test command's build settings (a local vendor
# address among them) must never reach a package.
BUILD_DIR=$build "$root/scripts/build.sh" -DVEXLO_BUILD_TESTS=OFF -DVEXLO_BUILD_BENCH=OFF -DVEXLO_TEST_HOOKS=OFF
# A browser hands its environment down to the host: no switch of the tests'
# may be read by a packaged program.
if grep -aq VEXLO_TEST_ "$build/native-host/vexlo"; then
    echo "package.sh: $build/native-host/vexlo reads test switches (VEXLO_TEST_*); no package made" >&2
    exit 1
fi
deb=$("$root/scripts/make-deb.sh" "$build" "$build/package")
cp "$deb" "$root/"
echo "$root/$(basename "$deb")"
