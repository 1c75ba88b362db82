#!/usr/bin/env bash
# Sets up the machine, builds everything and runs all tests: the Debian packages built with
# dpkg-buildpackage, whose build runs the whole test suite (the Python package's tests with
# /usr/bin/python3 -m pytest included) from its build tree, then the packages checked (lintian,
# installed, used, purged), then the driver and logic tests once more under AddressSanitizer +
# UndefinedBehaviorSanitizer, the libFuzzer targets for a short fixed time each, and the driver
# and instrument server tests under ThreadSanitizer, built without Qt. A ctest run in which a test
# was skipped fails (scripts/run_ctest.sh). Each stage's time is printed, and a summary at the end.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

stage_times=()
stage() {
    local name="$1" start=$SECONDS
    shift
    echo "== $name"
    "$@"
    stage_times+=("$(printf '%5d s  %s' $((SECONDS - start)) "$name")")
    echo "-- $name: $((SECONDS - start)) s"
}

asan_tests() {
    "$root/scripts/build.sh" "$root/build-asan" -DQVX_SANITIZE=ON -DQVX_BUILD_APP=ON -DQVX_BUILD_TESTS=ON -DQVX_BUILD_BENCH=OFF
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        "$root/scripts/run_ctest.sh" "$root/build-asan" --timeout 900
}

tsan_tests() {
    # Configured without Qt (no picture module, Qt not looked for): the library, quorvex-cmd and
    # their tests build without it, which this stage shows once.
    local options=(-DQVX_TSAN=ON -DQVX_BUILD_APP=OFF -DQVX_BUILD_PICTURES=OFF
                   -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON -DQVX_BUILD_TESTS=ON -DQVX_BUILD_BENCH=OFF)
    QVX_TARGET=driver_tests "$root/scripts/build.sh" "$root/build-tsan" "${options[@]}"
    QVX_TARGET=quorvex-cmd "$root/scripts/build.sh" "$root/build-tsan" "${options[@]}"
    # The same driver tests through the libftdi1 backend and the emulated USB bus.
    QVX_TARGET=driver_libftdi_tests "$root/scripts/build.sh" "$root/build-tsan" "${options[@]}"
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
        "$root/scripts/run_ctest.sh" "$root/build-tsan" --timeout 900 -L 'driver|libftdi'
    # The instrument server: its network thread and the executor.
    QVX_TARGET=commands_tests "$root/scripts/build.sh" "$root/build-tsan" "${options[@]}"
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
        "$root/scripts/run_ctest.sh" "$root/build-tsan" --timeout 900 -R "InstrumentServer|MessageReader"
}

stage "Set-up (apt-get)" "$root/scripts/install_deps.sh"
stage "Debian packages: build with the whole test suite" "$root/scripts/build_packages.sh" "$root/build-deb"
stage "Debian packages: lintian, contents, install, use, purge" "$root/scripts/check_package.sh" "$root/build-deb"
stage "Driver and logic tests under AddressSanitizer + UndefinedBehaviorSanitizer" asan_tests
stage "libFuzzer targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer)" "$root/scripts/run_fuzz.sh" "$root/build-fuzz"
stage "Driver and instrument server tests under ThreadSanitizer" tsan_tests

echo "== Stage times"
printf '%s\n' "${stage_times[@]}"
echo "total: $SECONDS s"
