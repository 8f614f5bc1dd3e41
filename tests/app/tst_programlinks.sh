#!/usr/bin/env bash
# The program itself links none of the web engine's libraries, nor what only
# the engine needs: the browser module brings them at the first "Go!".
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
