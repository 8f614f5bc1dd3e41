#!/usr/bin/env bash
# Configures and builds Tessavo into build/ (or $TESSAVO_BUILD_DIR).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${TESSAVO_BUILD_DIR:-$here/build}

"$here/scripts/install-deps.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
# As many compilers as there are cores: none is a heavy process.
cmake --build "$build" --parallel "${TESSAVO_JOBS:-$(nproc)}" "$@"
