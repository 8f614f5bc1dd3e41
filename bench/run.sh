#!/usr/bin/env bash
# The whole benchmark in one command: installs what is missing, builds the
# driver into build-bench/ (or $TESSAVO_BENCH_BUILD_DIR), generates the site
# on the loopback address, runs Tessavo, wget, wget2 and curl on it, times the window
# on a virtual display, prints the tables. With --scenarios s7 (as root) also over
# a delayed link between two network namespaces of its own.
# Extra arguments go to bench.py (--runs N, --scenarios s1,s4, --work DIR,
# --profile for perf profiles of Tessavo instead of the table).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${TESSAVO_BENCH_BUILD_DIR:-$here/build-bench}

# The comparison tools, the site's server and picture maker, besides the build's own.
extra=(nginx-light wget wget2 curl libjpeg-turbo-progs time python3 xvfb libxcb1-dev)
previous=""
for arg in "$@"; do
    if [ "$arg" = --profile ]; then extra+=(linux-perf); fi
    # S7's two network namespaces, their delayed link, its TLS and its ping.
    case "$previous $arg" in
        "--scenarios "*s7* | *" --scenarios="*s7*) extra+=(vde2 openssl libnss3-tools iproute2 iputils-ping util-linux) ;;
    esac
    previous=$arg
done
export PATH=$PATH:/usr/sbin

"$here/scripts/install-deps.sh" "${extra[@]}"
# The driver, the program and the window clock: the tests are not needed here.
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --parallel "${TESSAVO_JOBS:-$(nproc)}" --target tessavo_bench tessavo tessavo_barewindow \
    tessavo_windowclock

python=/usr/bin/python3
[ -x "$python" ] || python=python3
exec "$python" "$here/bench/bench.py" --driver "$build/bench/tessavo_bench" "$@"
