#!/usr/bin/env bash
# refuses-test-switches.sh SOURCE_DIR TEST_VEXLO SCRATCH: scripts/package.sh
# given a build folder whose vexlo reads the tests' switches (TEST_VEXLO, a
# test build's) says so and makes no package. cmake is a stand-in that leaves
# the folder as it is, so nothing is built here.
set -euo pipefail
source_dir=$1 test_vexlo=$2 scratch=$3
rm -rf "$scratch"
mkdir -p "$scratch/fakes" "$scratch/build/native-host" "$scratch/source"
trap 'rm -rf "$scratch"' EXIT
cp "$test_vexlo" "$scratch/build/native-host/vexlo"
printf '#!/bin/sh\nexit 0\n' >"$scratch/fakes/cmake"
chmod 755 "$scratch/fakes/cmake"
# A copy of the scripts, so that no package lands in the repository.
cp -r "$source_dir/scripts" "$scratch/source/"
status=0
said=$(PATH="$scratch/fakes:$PATH" PACKAGE_BUILD_DIR="$scratch/build" bash "$scratch/source/scripts/package.sh" 2>&1) || status=$?
echo "$said"
failures=0
((status != 0)) || { echo "FAIL: package.sh made a package of a test build" >&2; failures=1; }
[[ "$said" == *"reads test switches (VEXLO_TEST_*); no package made"* ]] || { echo "FAIL: package.sh did not say why" >&2; failures=1; }
! compgen -G "$scratch/source/vexlo_*.deb" >/dev/null || { echo "FAIL: a package was made" >&2; failures=1; }
((failures == 0)) || exit 1
echo "package.sh refused the test build"
