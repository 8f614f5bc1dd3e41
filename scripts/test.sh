#!/usr/bin/env bash
# Builds Tessavo with its tests and runs every test headless.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${TESSAVO_BUILD_DIR:-$here/build}

"$here/scripts/build.sh"
export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build" --output-on-failure --timeout 600 "$@"
