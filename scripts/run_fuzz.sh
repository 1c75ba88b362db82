#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang (AddressSanitizer + UndefinedBehavior-
# Sanitizer) and runs each for a short fixed time, FUZZ_SECONDS (default 20), starting from its
# corpus in tests/fuzz/corpus/<target>/ and with its dictionary tests/fuzz/<target>.dict, if any.
# A crash fails the run and leaves its input in build-fuzz/crashes/<target>/: add it to the corpus as a regression case once it is mended.
#   scripts/run_fuzz.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build-fuzz}"
seconds="${FUZZ_SECONDS:-20}"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQVX_BUILD_FUZZ=ON -DQVX_BUILD_APP=OFF -DQVX_BUILD_TESTS=OFF -DQVX_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzz_targets

passed=0
failed=0
while read -r target; do
    [ -n "$target" ] || continue
    corpus="$build/corpus/$target"
    crashes="$build/crashes/$target"
    mkdir -p "$corpus" "$crashes"
    folders=("$corpus")
    if [ -d "$root/tests/fuzz/corpus/$target" ]; then folders+=("$root/tests/fuzz/corpus/$target"); fi
    dict=()
    if [ -f "$root/tests/fuzz/$target.dict" ]; then dict=("-dict=$root/tests/fuzz/$target.dict"); fi
    echo "-- $target for ${seconds}s"
    if "$build/tests/fuzz/$target" "${dict[@]}" -max_total_time="$seconds" \
        -artifact_prefix="$crashes/" "${folders[@]}" >"$build/$target.log" 2>&1; then
        passed=$((passed + 1))
        tail -n 1 "$build/$target.log"
    else
        failed=$((failed + 1))
        tail -n 40 "$build/$target.log"
    fi
done < "$build/tests/fuzz/fuzz_targets.txt"
echo "fuzz: $passed passed, $failed failed"
[ "$failed" = 0 ]
