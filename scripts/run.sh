#!/usr/bin/env bash
# Installs what is missing, builds (the build also makes the sample image build/sample/fw_3130.kfw
# with the image builder) and updates the default simulated chip from the command line: the
# program's lines, then its exit code. The machine is build/machine, made with the default chip
# when it is missing; UNIFOLD_MACHINE names another one.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
image="$PWD/build/sample/fw_3130.kfw"
[ -f "$image" ] || cmake --build build --target sample_image
echo "Updating the simulated chip with $image (the machine's clock runs at real speed):"
set +e
build/unifold -f -write "$image"
code=$?
set -e
echo
echo "exit code: $code"
exit "$code"
