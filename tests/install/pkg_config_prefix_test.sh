#!/usr/bin/env bash
# The build installed under a prefix other than the one it was configured with (as a staging tree
# or a user's own folder is made): pkg-config, pointed at that tree, must name its header and
# library folders, and a C client built with its flags must compile, link and find the cards of
# the simulator inside the installed library.
# Usage: pkg_config_prefix_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$1"
source="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix="$work/other-prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "cmake --install --prefix failed"; }
pc="$(find "$prefix" -name quorvex.pc -path '*/pkgconfig/*')"
[ -n "$pc" ] || fail "no quorvex.pc installed"

unset PKG_CONFIG_SYSROOT_DIR PKG_CONFIG_LIBDIR
export PKG_CONFIG_PATH="$(dirname "$pc")"
cflags="$(pkg-config --cflags quorvex)"
libs="$(pkg-config --libs quorvex)"
echo "pkg-config: $cflags $libs"
# The folders named are those of the tree just installed, not of the configured prefix.
header="$(find "$prefix" -name quorvex_api.h)"
library="$(find "$prefix" -name 'libquorvex_64.so' | head -n 1)"
[ -n "$header" ] && [ -n "$library" ] || fail "header or library not installed"
includedir="$(pkg-config --variable=includedir quorvex)"
libdir="$(pkg-config --variable=libdir quorvex)"
[ "$(realpath "$includedir")" = "$(realpath "$(dirname "$header")")" ] ||
    fail "includedir $includedir is not the installed header's folder"
[ "$(realpath "$libdir")" = "$(realpath "$(dirname "$library")")" ] ||
    fail "libdir $libdir is not the installed library's folder"

# A library built with the sanitizers needs their runtime first in the client as well.
sanitize=()
if ldd "$library" | grep -q 'libasan'; then sanitize=(-fsanitize=address,undefined); fi
# shellcheck disable=SC2086
cc -std=c11 -Wall -Wextra -Werror "${sanitize[@]}" -o "$work/list_cards" \
    "$source/examples/list_cards.c" $cflags $libs ||
    fail "the client did not build with pkg-config's flags"
unset QUORVEX_D2XX_LIBRARY QUORVEX_SIM_TRACE QUORVEX_LIBRARY
output="$(QUORVEX_SIM=Quorvex_E_SN00218_M2 LD_LIBRARY_PATH="$libdir" "$work/list_cards")" ||
    fail "the client failed: $output"
grep -q '^1 card(s) found$' <<<"$output" || fail "unexpected output: $output"
linked="$(LD_LIBRARY_PATH="$libdir" ldd "$work/list_cards" | awk '/libquorvex_64/ { print $3 }')"
[ "$(realpath "$linked")" = "$(realpath "$library")" ] ||
    fail "the client is not linked with the installed library ($linked)"
echo "pkg-config against another prefix: 1 passed, 0 failed"
