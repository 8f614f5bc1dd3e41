#!/usr/bin/env bash
# The soak benchmark in one command: builds the driver into build-soak/ (or
# $TESSAVO_SOAK_BUILD_DIR), serves 500 pages of 5 pictures each on the
# loopback address, runs the real window over all of them in one run, and
# prints resident memory after 100 and 500 pages, open descriptors and
# engine processes at the end. Extra arguments go to the driver
# (--pages N, --every N).
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${TESSAVO_SOAK_BUILD_DIR:-$here/build-soak}

"$here/scripts/install-deps.sh" python3
cmake -S "$here/bench/soak" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --parallel "${TESSAVO_JOBS:-2}" --target tessavo_soak

work=$(mktemp -d)
site=""
cleanup() {
    [ -n "$site" ] && kill "$site" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

python3 "$here/bench/soak/soaksite.py" "$here/fuzz/corpus/jpeg/color-420.jpg" "$work/port" &
site=$!
for _ in $(seq 50); do [ -s "$work/port" ] && break; sleep 0.1; done
mkdir "$work/pictures"

export QT_QPA_PLATFORM=offscreen
"$build/tessavo_soak" "http://127.0.0.1:$(cat "$work/port")" "$work/pictures/" "$@" >"$work/report.json"
python3 "$here/bench/soak/report.py" "$work/report.json"
