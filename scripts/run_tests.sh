#!/usr/bin/env bash
# Sets up the machine, builds everything and runs all tests: the full build first (its tests
# include the Python package's, run with /usr/bin/python3 -m pytest), the Debian package built
# from it and checked, then the driver and logic tests once more under AddressSanitizer +
# UndefinedBehaviorSanitizer, then a short fixed run of every fuzz target (clang, libFuzzer) over
# its seed inputs.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

"$root/scripts/install_deps.sh"

echo "== Build and test"
"$root/scripts/build.sh" "$root/build" -DQVX_BUILD_APP=ON -DQVX_BUILD_TESTS=ON -DQVX_BUILD_BENCH=ON
export QT_QPA_PLATFORM=offscreen
(cd "$root/build" && ctest --output-on-failure --timeout 600)

echo "== Debian package: contents, and clients built against the installed tree"
"$root/scripts/check_package.sh" "$root/build"

echo "== Driver and logic tests under AddressSanitizer + UndefinedBehaviorSanitizer"
"$root/scripts/build.sh" "$root/build-asan" -DQVX_SANITIZE=ON -DQVX_BUILD_APP=ON -DQVX_BUILD_TESTS=ON -DQVX_BUILD_BENCH=OFF
(cd "$root/build-asan" && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --output-on-failure --timeout 900)

echo "== Fuzz targets (libFuzzer, AddressSanitizer + UndefinedBehaviorSanitizer)"
fuzz_time="${QVX_FUZZ_SECONDS:-20}"
if command -v clang++ >/dev/null 2>&1; then
    QVX_TARGET=qvx_fuzzers "$root/scripts/build.sh" "$root/build-fuzz" \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQVX_BUILD_FUZZ=ON \
        -DQVX_BUILD_APP=OFF -DQVX_BUILD_TESTS=OFF -DQVX_BUILD_BENCH=OFF
    for fuzzer in "$root"/build-fuzz/tests/fuzz/*_fuzz; do
        name="$(basename "$fuzzer" _fuzz)"
        corpus="$(mktemp -d)"
        # Seeds and earlier crash inputs; the run's new inputs stay out of the source tree.
        cp -r "$root/tests/fuzz/corpus/$name/." "$corpus/" 2>/dev/null || true
        dict=()
        if [ -f "$root/tests/fuzz/$name.dict" ]; then dict=("-dict=$root/tests/fuzz/$name.dict"); fi
        echo "-- $name: ${fuzz_time} s"
        "$fuzzer" "${dict[@]}" -max_total_time="$fuzz_time" -print_final_stats=1 "$corpus"
        rm -rf "$corpus"
    done
else
    echo "clang++ not installed: fuzz targets skipped"
fi
