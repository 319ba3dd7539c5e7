#!/usr/bin/env bash
# Runs one end-to-end check (the command line given), or, where the outside tools it needs were
# never installed, tells what to run and leaves with ctest's skip code. The skip is for a plain
# build only: ./test.sh installs the tools first, so under it these checks always run, and a
# tree installed but broken still fails.
set -euo pipefail
tools="$(cd "$(dirname "$0")" && pwd)/node/node_modules"
if [[ ! -d $tools ]]; then
    echo "The end-to-end tests' outside tools are not installed ($tools is missing):" \
        "run scripts/install-test-tools, then ctest again." >&2
    exit 77
fi
exec "$@"
