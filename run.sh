#!/usr/bin/env bash
# Release build of the tray program and the AI tool server, then the tray program on the
# user's desktop.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps
build=${QB_RUN_BUILD_DIR:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQB_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target perchbar agentport
exec "$build/perchbar/perchbar" "$@"
