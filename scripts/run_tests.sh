#!/usr/bin/env bash
# Sets up the machine, builds everything and runs all tests: the full build first (its tests
# include the Python package's, run with /usr/bin/python3 -m pytest), the Debian package built
# from it and checked, then the driver and logic tests once more under AddressSanitizer +
# UndefinedBehaviorSanitizer, then the libFuzzer targets for a fixed time each.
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

echo "== Fuzz targets (libFuzzer + AddressSanitizer + UndefinedBehaviorSanitizer, clang)"
if command -v clang++ >/dev/null 2>&1; then
    CC=clang CXX=clang++ QVX_TARGET=qvx_fuzz_targets "$root/scripts/build.sh" "$root/build-fuzz" \
        -DQVX_BUILD_FUZZ=ON -DQVX_BUILD_APP=OFF -DQVX_BUILD_TESTS=OFF -DQVX_BUILD_BENCH=OFF
    # Every target found: a fixed time from its seeds (corpus/<name without fuzz_>/), which
    # also hold the inputs of crashes found before.
    for target in "$root"/build-fuzz/tests/fuzz/fuzz_*; do
        [ -x "$target" ] || continue
        name="$(basename "$target")"
        work="$(mktemp -d)"
        seeds="$root/tests/fuzz/corpus/${name#fuzz_}"
        corpora=("$work")
        if [ -d "$seeds" ]; then corpora+=("$seeds"); fi
        echo "-- $name"
        (cd "$work" && "$target" -max_total_time="${QVX_FUZZ_SECONDS:-20}" -max_len=8192 \
            -print_final_stats=1 "${corpora[@]}")
        rm -rf "$work"
    done
else
    echo "clang++ not found: fuzz targets skipped"
fi
