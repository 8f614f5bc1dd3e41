#!/usr/bin/env bash
# The program itself links no web engine's libraries, nor what only an
# engine needs: pages load in the system's browser, a process of its own.
# Usage: tst_programlinks.sh <program>
set -euo pipefail
program=$1
needed=$(readelf --dynamic "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "$program needs:" $needed
engine=$(grep -E 'WebEngine|Quick|Qml|WebChannel|Positioning|PrintSupport' <<<"$needed" || true)
if [ -n "$engine" ]; then
    echo "FAIL: the program links" $engine
    exit 1
fi
