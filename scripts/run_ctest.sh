#!/usr/bin/env bash
# Runs ctest in a build folder with the given options. A skipped test protects nothing, so a run in
# which any test was skipped fails; only the tests of the packing kernels this CPU lacks may be
# skipped.
#   scripts/run_ctest.sh BUILD_DIR [ctest options...]
set -euo pipefail
dir="$1"
shift
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
status=0
(cd "$dir" && ctest --output-on-failure "$@") | tee "$log" || status=$?
if [ "$status" -ne 0 ]; then exit "$status"; fi
# A packing kernel's test skips itself on a CPU without the kernel's instructions; only then is its
# skip excused (the portable kernel runs everywhere).
cpu_flags=" $(grep -m1 '^flags' /proc/cpuinfo 2>/dev/null | cut -d: -f2) "
excused() {
    local kernel
    kernel="$(sed -nE 's#^.* - AllKernels/PackKernelTest\.EveryWordMatchesTheDefinition/(Sse2|Avx2) \(Skipped\)$#\1#p' <<<"$1")"
    [ -n "$kernel" ] && [[ "$cpu_flags" != *" ${kernel,,} "* ]]
}
skipped=""
while IFS= read -r line; do
    excused "$line" || skipped+="$line"$'\n'
done < <(sed -n '/tests did not run:/,$p' "$log" | grep -E '\((Skipped|Not Run|Disabled)\)' || true)
if [ -n "$skipped" ]; then
    echo "Tests were skipped in $dir:" >&2
    echo "$skipped" >&2
    exit 1
fi
