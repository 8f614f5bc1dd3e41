#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ (or
# $TESSAVO_FUZZ_BUILD_DIR) and runs each for TESSAVO_FUZZ_SECONDS (default 30).
# A broken property, a sanitizer report, or an input that takes longer than
# 10 s, more than 1 GiB in all or more than 320 MiB in one allocation fails
# the run and leaves the input in the build folder's artifacts/. Extra
# arguments go to every fuzzer (e.g. -fork=2 to use both cores).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${TESSAVO_FUZZ_BUILD_DIR:-${TESSAVO_BUILD_DIR:-$here/build}-fuzz}
seconds=${TESSAVO_FUZZ_SECONDS:-30}

"$here/scripts/install-deps.sh" clang-14 libclang-rt-14-dev
cmake -S "$here/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$build" --parallel "${TESSAVO_JOBS:-$(nproc)}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$build/artifacts"
# The bounds: the thumbnail's worst input within its budgets takes under a
# second and libjpeg's 256 MiB (under 450 MiB in all with the sanitizers).
limits=(-timeout=10 -rss_limit_mb=1024 -malloc_limit_mb=320)
for pair in picturename:picturename jpegheader:jpeg jpegend:jpeg jpegthumbnail:jpeg; do
    target=${pair%%:*} seeds=${pair#*:}
    # New inputs go to the build's own corpus; the committed seeds stay as they are.
    mkdir -p "$build/corpus/$target"
    dict=()
    [ -f "$here/fuzz/$target.dict" ] && dict=(-dict="$here/fuzz/$target.dict")
    echo "fuzz_$target: ${seconds}s"
    log="$build/$target.log"
    if ! "$build/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 "${limits[@]}" \
        -artifact_prefix="$build/artifacts/$target-" "${dict[@]}" "$@" \
        "$build/corpus/$target" "$here/fuzz/corpus/$seeds" >"$log" 2>&1; then
        tail -n 60 "$log"
        echo "fuzz_$target failed; the input is in $build/artifacts/, the log in $log"
        exit 1
    fi
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|INFO: Seed)|DONE' "$log" || true
done
