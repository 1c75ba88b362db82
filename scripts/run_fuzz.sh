#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (the whole tree instrumented, Address-
# Sanitizer + UndefinedBehaviorSanitizer) and runs each for a short fixed time, QVX_FUZZ_SECONDS
# (default 20), from its seeds in tests/fuzz/corpus/<reader>/. A crash fails the run and leaves its
# input in BUILD_DIR/crashes/<reader>/: once mended, add it to the seeds as a regression case.
#   scripts/run_fuzz.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build-fuzz}"
seconds="${QVX_FUZZ_SECONDS:-20}"

if ! command -v clang++ >/dev/null 2>&1; then
    echo "clang++ not installed: fuzz targets skipped"
    exit 0
fi
QVX_TARGET=qvx_fuzzers "$root/scripts/build.sh" "$build" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQVX_BUILD_FUZZ=ON \
    -DQVX_BUILD_APP=OFF -DQVX_BUILD_TESTS=OFF -DQVX_BUILD_BENCH=OFF

failed=0
for fuzzer in "$build"/tests/fuzz/*_fuzz; do
    [ -x "$fuzzer" ] || continue
    name="$(basename "$fuzzer" _fuzz)"
    corpus="$(mktemp -d)"
    crashes="$build/crashes/$name"
    mkdir -p "$crashes"
    # The run's new inputs stay out of the source tree.
    cp -r "$root/tests/fuzz/corpus/$name/." "$corpus/" 2>/dev/null || true
    dict=()
    if [ -f "$root/tests/fuzz/$name.dict" ]; then dict=("-dict=$root/tests/fuzz/$name.dict"); fi
    echo "-- $name: ${seconds} s"
    if ! "$fuzzer" "${dict[@]}" -max_total_time="$seconds" -max_len=8192 -print_final_stats=1 \
        -artifact_prefix="$crashes/" "$corpus" >"$build/$name.log" 2>&1; then
        failed=$((failed + 1))
        tail -n 40 "$build/$name.log"
    else
        grep -E '^stat::number_of_executed_units' "$build/$name.log" || true
    fi
    rm -rf "$corpus"
done
echo "fuzz targets failed: $failed"
[ "$failed" = 0 ]
