#!/usr/bin/env bash
# Sets up the machine, builds everything and runs all tests: the full build first (its tests
# include the Python package's, run with /usr/bin/python3 -m pytest), the Debian package built
# from it and checked, then the driver and logic tests once more under AddressSanitizer +
# UndefinedBehaviorSanitizer, the libFuzzer targets for a short fixed time each, and the driver
# tests under ThreadSanitizer.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

"$root/scripts/install_deps.sh"

# Runs ctest in a build folder with the given options. A skipped test protects nothing, so a run in
# which any test was skipped fails; only the packing kernels this CPU lacks may be skipped.
run_ctest() {
    local dir="$1"
    shift
    local log
    log="$(mktemp)"
    (cd "$dir" && ctest --output-on-failure "$@") | tee "$log"
    local skipped
    skipped="$(sed -n '/tests did not run:/,$p' "$log" | grep -E '\((Skipped|Not Run|Disabled)\)' |
               grep -v 'PackKernel' || true)"
    rm -f "$log"
    if [ -n "$skipped" ]; then
        echo "Tests were skipped in $dir:" >&2
        echo "$skipped" >&2
        exit 1
    fi
}

echo "== Build and test"
"$root/scripts/build.sh" "$root/build" -DQVX_BUILD_APP=ON -DQVX_BUILD_TESTS=ON -DQVX_BUILD_BENCH=ON
export QT_QPA_PLATFORM=offscreen
run_ctest "$root/build" --timeout 600

echo "== Debian package: contents, and clients built against the installed tree"
"$root/scripts/check_package.sh" "$root/build"

echo "== Driver and logic tests under AddressSanitizer + UndefinedBehaviorSanitizer"
"$root/scripts/build.sh" "$root/build-asan" -DQVX_SANITIZE=ON -DQVX_BUILD_APP=ON -DQVX_BUILD_TESTS=ON -DQVX_BUILD_BENCH=OFF
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest "$root/build-asan" --timeout 900

echo "== libFuzzer targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer)"
"$root/scripts/run_fuzz.sh" "$root/build-fuzz"

echo "== Driver tests under ThreadSanitizer"
QVX_TARGET=driver_tests "$root/scripts/build.sh" "$root/build-tsan" -DQVX_TSAN=ON -DQVX_BUILD_APP=OFF -DQVX_BUILD_TESTS=ON -DQVX_BUILD_BENCH=OFF
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" run_ctest "$root/build-tsan" --timeout 900 -L driver
