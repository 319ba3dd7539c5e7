#!/usr/bin/env bash
# Release build, then the main program.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps
build=${QB_RUN_BUILD_DIR:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQB_BUILD_TESTS=OFF >/dev/null
cmake --build "$build"
# The tray program does not exist yet: say where the built programs are.
echo "Quillbrook built in $build:"
find "$build" -maxdepth 3 -type f -perm -u+x \( -path '*/bench/*' -o -path '*/tests/*' -o -name '*.so' \) -printf '  %P\n' | sort
