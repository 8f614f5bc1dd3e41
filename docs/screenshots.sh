#!/usr/bin/env bash
# Takes the README's screenshots from a real run on a virtual display, into
# docs/: the window after a run with its Done! box, the tooltip of a saved
# entry and the list's context menu.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${TESSAVO_BUILD_DIR:-$here/build}

"$here/scripts/install-deps.sh" xvfb
"$here/scripts/build.sh" --target tessavo_screenshots >/dev/null
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x640x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb' EXIT
sleep 1
DISPLAY=$display QT_QPA_PLATFORM=xcb QT_LOGGING_RULES='qt.qpa.*=false' \
    "$build/bench/tessavo_screenshots" "$here/docs"
