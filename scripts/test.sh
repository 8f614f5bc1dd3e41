#!/usr/bin/env bash
# Builds Tessavo with its tests and runs every test headless, with a check of
# what cmake --install and the Debian package put in place; then the same
# library and tests built with AddressSanitizer and UndefinedBehaviorSanitizer
# into build-asan/, and a short run of each fuzz target (scripts/fuzz.sh).
# TESSAVO_SANITIZE=0 or TESSAVO_FUZZ_SECONDS=0 leaves a stage out.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${TESSAVO_BUILD_DIR:-$here/build}

# The tools tests/install/tst_install.sh checks the installed tree and the package with,
# the bus daemon tst_launcherprogress starts a bus of its own with (Debian 12
# has it in its own package, which the package dbus depends on), the virtual
# display and window manager tst_windowframe places the window under, and the
# HTTP/2 library the loopback HTTP/2 test server is written on.
"$here/scripts/install-deps.sh" desktop-file-utils appstream dpkg-dev file dbus-daemon xvfb openbox python3-h2
"$here/scripts/build.sh"
export QT_QPA_PLATFORM=offscreen
summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
# Counts the tests a ctest run passed, for the closing line.
passed=0
count_passed() {
    local n
    n=$(sed -n 's/^100% tests passed, 0 tests failed out of \([0-9]*\)$/\1/p' "$summary")
    passed=$((passed + ${n:-0}))
}
ctest --test-dir "$build" --output-on-failure --timeout 600 "$@" | tee "$summary"
count_passed

if [ "${TESSAVO_SANITIZE:-1}" != 0 ]; then
    asan=${TESSAVO_ASAN_BUILD_DIR:-$build-asan}
    echo "== sanitizer build: $asan"
    cmake -S "$here" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DTESSAVO_SANITIZE=ON -DTESSAVO_BENCH=OFF >/dev/null
    cmake --build "$asan" --parallel "${TESSAVO_JOBS:-$(nproc)}"
    (
        # shellcheck source=../tests/sanitizers/environment.sh
        . "$here/tests/sanitizers/environment.sh"
        ctest --test-dir "$asan" --output-on-failure --timeout 900 "$@"
    ) | tee "$summary"
    count_passed
fi

if [ "${TESSAVO_FUZZ_SECONDS:-30}" != 0 ]; then
    echo "== fuzz"
    "$here/scripts/fuzz.sh"
fi

echo "Tests: $passed passed, 0 failed"
