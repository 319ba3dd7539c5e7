#!/usr/bin/env bash
# Builds the Debug test build (AddressSanitizer, UndefinedBehaviorSanitizer) and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps
build=${QB_TEST_BUILD_DIR:-build/test}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQB_SANITIZE=ON >/dev/null
cmake --build "$build" -j "${QB_JOBS:-$(nproc 2>/dev/null || echo 4)}"
jobs=${QB_JOBS:-$(nproc 2>/dev/null || echo 4)}
ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"
