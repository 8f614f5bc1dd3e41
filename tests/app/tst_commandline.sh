#!/usr/bin/env bash
# --help and --version answer as GNU programs do, with no display at all:
# on standard output, status 0, nothing on standard error. An unknown option
# is refused on standard error with status 2; Qt's own options still pass.
# The platform named does not exist, so a program that made its
# QApplication first would fail instead.
# Usage: tst_commandline.sh <program> <version>
set -uo pipefail
program=$1
version=$2
failed=0
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

# expect <status> <first line of stdout, or empty> <text in stderr, or empty> <argument>...
expect() {
    local status=$1 first=$2 said=$3
    shift 3
    env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=no-such-platform timeout 10 "$program" "$@" >"$out" 2>"$err"
    local got=$?
    local what="tessavo $*"
    [ "$got" = "$status" ] || { echo "FAIL: $what: status $got, not $status"; failed=1; }
    [ "$(head -n 1 "$out")" = "$first" ] || { echo "FAIL: $what: stdout begins '$(head -n 1 "$out")'"; failed=1; }
    if [ -n "$said" ]; then
        grep -qF -- "$said" "$err" || { echo "FAIL: $what: stderr: $(cat "$err")"; failed=1; }
    elif [ -s "$err" ]; then
        echo "FAIL: $what: stderr: $(cat "$err")"
        failed=1
    fi
}

expect 0 "Usage: tessavo [OPTION]..." "" --help
expect 0 "tessavo $version" "" --version
expect 0 "tessavo $version" "" -platform offscreen --version
expect 0 "Usage: tessavo [OPTION]..." "" -style=fusion --help
expect 2 "" "unrecognized option '--frobnicate'" --frobnicate
expect 2 "" "unrecognized option '-x'" -x --help
expect 2 "" "Try 'tessavo --help'" --helpme

# The usage says what the program does and where to read more.
"$program" --help | grep -q "Save the JPEG pictures of a list of web pages into a folder." \
    || { echo "FAIL: the usage does not say what the program does"; failed=1; }
"$program" --help | grep -q "README.md" || { echo "FAIL: the usage does not name the README"; failed=1; }
exit $failed
