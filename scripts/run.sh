#!/usr/bin/env bash
# Installs what is missing, builds, and runs the program's main job.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
echo "Built build/unifold. The program cannot run an update from the command line yet, so this"
echo "script stops at the build."
