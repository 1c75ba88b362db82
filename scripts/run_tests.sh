#!/usr/bin/env bash
# Sets up the machine, builds everything and runs all tests: the full build first (its tests
# include the Python package's, run with /usr/bin/python3 -m pytest), the Debian package built
# from it and checked, then the driver and logic tests once more under AddressSanitizer +
# UndefinedBehaviorSanitizer, the libFuzzer targets for a short fixed time each, and the driver
# and instrument server tests under ThreadSanitizer.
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

echo "== libFuzzer targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer)"
"$root/scripts/run_fuzz.sh" "$root/build-fuzz"

echo "== Driver tests under ThreadSanitizer"
QVX_TARGET=driver_tests "$root/scripts/build.sh" "$root/build-tsan" -DQVX_TSAN=ON -DQVX_BUILD_APP=OFF -DQVX_BUILD_TESTS=ON -DQVX_BUILD_BENCH=OFF
(cd "$root/build-tsan" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --output-on-failure --timeout 900 -L driver)

echo "== Instrument server tests under ThreadSanitizer (network thread and executor)"
QVX_TARGET=commands_tests "$root/scripts/build.sh" "$root/build-tsan" -DQVX_TSAN=ON -DQVX_BUILD_APP=OFF -DQVX_BUILD_TESTS=ON -DQVX_BUILD_BENCH=OFF
(cd "$root/build-tsan" && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --output-on-failure --timeout 900 -R "InstrumentServer|MessageReader")
