#!/usr/bin/env bash
# Builds the Debian package from a finished build directory and checks it as a user would use it:
# its contents (library with SONAME, header, programs, pkg-config and CMake files, udev rule,
# Python package), then, on the unpacked tree, builds examples/list_cards.c with pkg-config and
# with find_package(Quorvex), runs both and the Python package on the simulator.
#   scripts/check_package.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "package check: $*" >&2; exit 1; }

echo "-- cpack -G DEB"
(cd "$build" && cpack -G DEB -B "$work/cpack" >/dev/null) || fail "cpack failed"
deb="$(ls "$work"/cpack/quorvex_*.deb)"
echo "$deb"
dpkg-deb -f "$deb" Package Version Architecture Depends
dpkg-deb -c "$deb" | awk '{print $6 ($7 ? " " $7 " " $8 : "")}' > "$work/contents.txt"

has() { grep -Eq "^\./$1( |$)" "$work/contents.txt" || fail "the package lacks $1"; }
libdir="$(grep -Eo '^\./usr/lib[^ ]*/libquorvex_64\.so\.[0-9]+\.[0-9]+\.[0-9]+' "$work/contents.txt" \
          | head -1 | sed 's|^\./||; s|/libquorvex_64.*||')"
[ -n "$libdir" ] || fail "the package lacks the versioned libquorvex_64.so"
has "$libdir/libquorvex_64\.so\.1"
has "$libdir/libquorvex_64\.so"
has "usr/include/quorvex_api\.h"
has "$libdir/pkgconfig/quorvex\.pc"
has "$libdir/cmake/Quorvex/QuorvexConfig\.cmake"
has "$libdir/cmake/Quorvex/QuorvexConfigVersion\.cmake"
has "$libdir/cmake/Quorvex/QuorvexTargets\.cmake"
has "usr/lib/udev/rules\.d/60-quorvex\.rules"
has "usr/lib/python3/dist-packages/quorvex/__init__\.py"
while read -r program; do
    [ -n "$program" ] && has "usr/bin/$program"
done < "$build/quorvex_programs.txt"
echo "contents: library, header, programs ($(tr '\n' ' ' < "$build/quorvex_programs.txt")), pkg-config, CMake, udev rule, Python package"

dpkg-deb -e "$deb" "$work/control"
grep -q '^[[:space:]]*ldconfig' "$work/control/postinst" || fail "postinst does not run ldconfig"
grep -q '^[[:space:]]*ldconfig' "$work/control/postrm" || fail "postrm does not run ldconfig"
dpkg-deb -x "$deb" "$work/root"
prefix="$work/root/usr"
readelf -d "$work/root/$libdir/libquorvex_64.so.1".*.* | grep -q 'SONAME.*\[libquorvex_64\.so\.1\]' \
    || fail "libquorvex_64 has no SONAME libquorvex_64.so.1"
grep -q 'ATTR{idVendor}=="0403", ATTR{idProduct}=="6014".*GROUP="plugdev"' \
    "$work/root/usr/lib/udev/rules.d/60-quorvex.rules" || fail "the udev rule does not match the cards"

# The simulator runs inside the installed library: list_cards sees two cards.
export QUORVEX_SIM="Quorvex_E_SN00218_M2@FT1A2B3C,FT232H_Other,Quorvex_Z_ThrxB_SN0316_M16"
unset QUORVEX_D2XX_LIBRARY QUORVEX_SIM_TRACE
check_listing() {
    local output
    output="$("$1")" || fail "$1 failed"
    grep -q '^2 card(s) found$' <<<"$output" || fail "$1: unexpected output: $output"
    grep -q 'card 2: "Quorvex_Z_ThrxB_SN0316_M16".*serial number 316' <<<"$output" ||
        fail "$1: unexpected output: $output"
    grep -q 'card 1: open status 0' <<<"$output" || fail "$1: card 1 did not open"
}

echo "-- list_cards with pkg-config"
export PKG_CONFIG_PATH="$work/root/$libdir/pkgconfig"
flags="$(pkg-config --cflags --libs quorvex)"
echo "pkg-config --cflags --libs quorvex: $flags"
# shellcheck disable=SC2086
cc -std=c11 -Wall -Wextra -Werror -o "$work/list_cards_pc" "$root/examples/list_cards.c" $flags \
    -Wl,-rpath,"$work/root/$libdir"
check_listing "$work/list_cards_pc"

echo "-- list_cards with find_package(Quorvex)"
cmake -S "$root/tests/install" -B "$work/client" -DCMAKE_PREFIX_PATH="$prefix" \
      -DQVX_EXAMPLE="$root/examples/list_cards.c" -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >/dev/null
cmake --build "$work/client" >/dev/null
check_listing "$work/client/list_cards"

echo "-- the Python package from the unpacked tree"
env -u QUORVEX_LIBRARY LD_LIBRARY_PATH="$work/root/$libdir" PYTHONPATH="$work/root/usr/lib/python3/dist-packages" \
    /usr/bin/python3 -c '
import quorvex, sys
cards = quorvex.cards()
assert [c.model for c in cards] == ["Quorvex", "Thraxel"], cards
assert quorvex.__file__.startswith(sys.argv[1]), quorvex.__file__
print("python: %d cards, %s" % (len(cards), quorvex.library()._name))
' "$work/root" || fail "the Python package does not work from the package"
echo "package check passed: $(basename "$deb")"
