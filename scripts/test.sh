#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: once in a plain build (build/) and once
# with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/). --quick runs the plain one
# only.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh build
(cd build && ctest --output-on-failure -j "$(nproc)")
# The dialog once in a real window under a virtual display; screenshots stay in build/screenshots.
scripts/show-dialog.sh build
if [ "${1:-}" != "--quick" ]; then
  scripts/build.sh build-asan -DUNIFOLD_SANITIZE=ON
  (cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
     ctest --output-on-failure -j "$(nproc)")
fi
