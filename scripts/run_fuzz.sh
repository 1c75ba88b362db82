#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (the whole tree instrumented, Address-
# Sanitizer + UndefinedBehaviorSanitizer) and runs each for a short fixed time, QVX_FUZZ_SECONDS
# (default 20), from its seeds in tests/fuzz/corpus/<reader>/. A crash fails the run and leaves its
# input in BUILD_DIR/crashes/<reader>/: once mended, add it to the seeds as a regression case.
# Every target that tests/fuzz/CMakeLists.txt defines must be built and run; without clang the run
# fails.
#   scripts/run_fuzz.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build-fuzz}"
seconds="${QVX_FUZZ_SECONDS:-20}"

# Without clang nothing would be fuzzed: that fails the stage, as does any target defined in
# tests/fuzz/CMakeLists.txt that was not built, did not run or ran no input.
for tool in clang clang++; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$tool is not installed: the fuzz targets cannot be built (apt-get install clang libclang-rt-14-dev)" >&2
        exit 1
    fi
done
mapfile -t names < <(sed -nE 's/^[[:space:]]*qvx_fuzz_target\(([A-Za-z0-9_]+).*/\1/p' \
                        "$root/tests/fuzz/CMakeLists.txt")
if [ "${#names[@]}" -eq 0 ]; then
    echo "no fuzz targets found in tests/fuzz/CMakeLists.txt" >&2
    exit 1
fi
# Programs of an earlier build go first: only what this build makes may run.
rm -f "$build"/tests/fuzz/*_fuzz
QVX_TARGET=qvx_fuzzers "$root/scripts/build.sh" "$build" \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQVX_BUILD_FUZZ=ON \
    -DQVX_BUILD_APP=OFF -DQVX_BUILD_PICTURES=OFF -DQVX_BUILD_TESTS=OFF -DQVX_BUILD_BENCH=OFF

failed=0
ran=0
for name in "${names[@]}"; do
    fuzzer="$build/tests/fuzz/${name}_fuzz"
    if [ ! -x "$fuzzer" ]; then
        echo "-- $name: not built ($fuzzer)"
        failed=$((failed + 1))
        continue
    fi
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
        units="$(sed -nE 's/^stat::number_of_executed_units:[[:space:]]*([0-9]+).*/\1/p' "$build/$name.log")"
        echo "stat::number_of_executed_units: ${units:-none}"
        if [ "${units:-0}" -gt 0 ]; then
            ran=$((ran + 1))
        else
            echo "-- $name ran no input"
            failed=$((failed + 1))
        fi
    fi
    rm -rf "$corpus"
done
echo "fuzz targets: ${#names[@]} defined, $ran ran, $failed failed"
[ "$failed" = 0 ] && [ "$ran" = "${#names[@]}" ]
