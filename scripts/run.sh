#!/usr/bin/env bash
# Builds Tessavo if needed and starts the window.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${TESSAVO_BUILD_DIR:-$here/build}

"$here/scripts/build.sh" --target tessavo
exec "$build/app/tessavo"
