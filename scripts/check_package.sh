#!/usr/bin/env bash
# Checks the Debian packages that scripts/build_packages.sh made, as an administrator and a
# developer would use them:
#   - lintian: no error, no warning (an override needs a comment with its reason);
#   - the version scheme (changelog = CMake project version, package name = SONAME) and what each
#     package holds (library in the multiarch folder, ldconfig trigger, symbols, udev rule, header,
#     pkg-config and CMake files, programs with their manual pages, desktop entry, icon, metainfo,
#     Python package, the manual's HTML with its doc-base registration and the shared Sphinx
#     scripts linked, not copied) and their dependencies on each other;
#   - installed with apt-get (as root, or through sudo): man -w finds every program's page, the
#     desktop entry and the metainfo validate, list_cards builds with pkg-config and with
#     find_package(Quorvex) against the installed files and runs on the simulator,
#     /usr/bin/python3 imports quorvex and finds the library with no environment variable,
#     quorvex-cmd --help runs; the manual's pages and every file they refer to are installed;
#   - purged: every file the packages installed is gone, and the loader forgot the library.
# The packages are purged also when a check fails, so the machine is left as it was.
#   scripts/check_package.sh [OUT_DIR]   (default: build-deb)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$(cd "${1:-$root/build-deb}" && pwd)"
work="$(mktemp -d)"
chmod 755 "$work"
fail() { echo "package check: $*" >&2; exit 1; }

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

packages=(libquorvex-64-1 libquorvex-dev quorvex python3-quorvex quorvex-doc)
version="$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)"
arch="$(dpkg --print-architecture)"
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
deb_of() {
    local package="$1" package_arch="$arch"
    case "$package" in python3-quorvex | quorvex-doc) package_arch=all ;; esac
    echo "$out/${package}_${version}_${package_arch}.deb"
}
for package in "${packages[@]}"; do
    [ -f "$(deb_of "$package")" ] || fail "$(deb_of "$package") is missing"
done

echo "-- version scheme"
project_version="$(sed -nE 's/^project\(quorvex VERSION ([0-9.]+).*/\1/p' "$root/CMakeLists.txt")"
[ "$version" = "$project_version" ] ||
    fail "debian/changelog has version $version, CMakeLists.txt $project_version"
soname_major="${project_version%%.*}"
[ "${packages[0]}" = "libquorvex-64-$soname_major" ] ||
    fail "the library package must be named after the SONAME libquorvex_64.so.$soname_major"
echo "version $version, SONAME libquorvex_64.so.$soname_major"

echo "-- lintian"
for overrides in "$root"/debian/*lintian-overrides "$root"/debian/source/lintian-overrides; do
    [ -f "$overrides" ] || continue
    # Each override follows a comment that gives its reason.
    awk '/^#/ { reason = 1; next } /^[[:space:]]*$/ { next }
         { if (!reason) { print FILENAME ": override without a reason: " $0; bad = 1 } }
         END { exit bad }' "$overrides" || fail "lintian override without a written reason"
done
lintian_debs=()
for package in "${packages[@]}"; do lintian_debs+=("$(deb_of "$package")"); done
lintian --fail-on error,warning --display-level '>=warning' --show-overrides "${lintian_debs[@]}" ||
    fail "lintian reports errors or warnings"
echo "lintian: no error, no warning"

echo "-- contents"
for package in "${packages[@]}"; do
    dpkg-deb -c "$(deb_of "$package")" | awk '{print $6}' | sed 's|^\./|/|' > "$work/$package.contents"
done
has() {
    grep -Eq "^$2\$" "$work/$1.contents" || fail "$1 lacks $2"
}
lacks() {
    ! grep -Eq "$2" "$work/$1.contents" || fail "$1 should not hold $2"
}
libdir="/usr/lib/$multiarch"
has libquorvex-64-1 "$libdir/libquorvex_64\.so\.$soname_major"
has libquorvex-64-1 "$libdir/libquorvex_64\.so\.$version"
has libquorvex-64-1 "/lib/udev/rules\.d/60-quorvex\.rules"
lacks libquorvex-64-1 "\.h$|libquorvex_64\.so$|/usr/bin/"
has libquorvex-dev "/usr/include/quorvex_api\.h"
has libquorvex-dev "$libdir/libquorvex_64\.so"
has libquorvex-dev "$libdir/pkgconfig/quorvex\.pc"
has libquorvex-dev "$libdir/cmake/Quorvex/QuorvexConfig\.cmake"
has libquorvex-dev "$libdir/cmake/Quorvex/QuorvexConfigVersion\.cmake"
has libquorvex-dev "$libdir/cmake/Quorvex/QuorvexTargets\.cmake"
has libquorvex-dev "/usr/share/doc/libquorvex-dev/examples/list_cards\.c"
lacks libquorvex-dev "libquorvex_64\.so\.[0-9]"
programs_list="$out/source/debian/build/quorvex_programs.txt"
[ -s "$programs_list" ] || fail "$programs_list is missing"
mapfile -t programs < "$programs_list"
for program in "${programs[@]}"; do
    [ -n "$program" ] || continue
    has quorvex "/usr/bin/$program"
    has quorvex "/usr/share/man/man1/$program\.1\.gz"
done
has quorvex "/usr/share/applications/invalid\.veltrane\.quorvex\.desktop"
has quorvex "/usr/share/icons/hicolor/scalable/apps/invalid\.veltrane\.quorvex\.svg"
has quorvex "/usr/share/metainfo/invalid\.veltrane\.quorvex\.metainfo\.xml"
has quorvex "/usr/share/doc/quorvex/examples/commands/test\.txt"
lacks quorvex "/usr/lib/|/usr/include/"
has python3-quorvex "/usr/lib/python3/dist-packages/quorvex/__init__\.py"
has python3-quorvex "/usr/share/doc/python3-quorvex/examples/sine_wave\.py"
has python3-quorvex "/usr/lib/python3/dist-packages/quorvex/tango/__init__\.py"
has python3-quorvex "/usr/bin/quorvex-tango"
has python3-quorvex "/usr/share/man/man1/quorvex-tango\.1\.gz"
lacks python3-quorvex "\.so"
lacks quorvex "quorvex-tango"
html=/usr/share/doc/quorvex-doc/html
for page in index getting-started window command-files server c-api python-api waveforms \
            real-cards performance installation; do
    has quorvex-doc "$html/$page\.html"
done
has quorvex-doc "$html/_images/window-preview\.png"
has quorvex-doc "/usr/share/doc-base/quorvex-doc\.quorvex-manual"
lacks quorvex-doc "/usr/lib/|/usr/bin/|\.buildinfo$"
# dh_sphinxdoc links the Sphinx scripts to libjs-sphinxdoc instead of shipping copies.
dpkg-deb -c "$(deb_of quorvex-doc)" > "$work/quorvex-doc.listing"
grep -q "$html/_static/doctools\.js -> " "$work/quorvex-doc.listing" ||
    fail "quorvex-doc ships its own copy of doctools.js (dh_sphinxdoc did not run)"
grep -q "libjs-sphinxdoc" <<<"$(dpkg-deb -f "$(deb_of quorvex-doc)" Depends)" ||
    fail "quorvex-doc does not depend on libjs-sphinxdoc"
echo "contents: library, udev rule, header, pkg-config, CMake, programs (${programs[*]}) with manual pages, desktop entry, icon, metainfo, Python package, manual"

dpkg-deb -e "$(deb_of libquorvex-64-1)" "$work/control"
grep -q '^activate-noawait ldconfig$' "$work/control/triggers" ||
    fail "libquorvex-64-1 does not activate the ldconfig trigger"
grep -q 'udevadm trigger.*idVendor=0403' "$work/control/postinst" ||
    fail "libquorvex-64-1 does not apply its udev rule on installation"
symbols="$(grep -c '@Base' "$work/control/symbols")"
[ "$symbols" -eq 27 ] || fail "the symbols file lists $symbols symbols instead of 27"
depends() { dpkg-deb -f "$(deb_of "$1")" Depends; }
grep -q "libquorvex-64-1 (= $version)" <<<"$(depends libquorvex-dev)" ||
    fail "libquorvex-dev does not depend on libquorvex-64-1 (= $version): $(depends libquorvex-dev)"
grep -q "libquorvex-64-1 (= $version)" <<<"$(depends quorvex)" ||
    fail "quorvex does not depend on libquorvex-64-1 (= $version): $(depends quorvex)"
grep -q "libqt6widgets6" <<<"$(depends quorvex)" || fail "quorvex lacks its Qt dependency"
grep -Eq "python3(:any)?( |,|$)" <<<"$(depends python3-quorvex)" &&
    grep -q "libquorvex-64-1" <<<"$(depends python3-quorvex)" ||
    fail "python3-quorvex dependencies: $(depends python3-quorvex)"
suggests="$(dpkg-deb -f "$(deb_of python3-quorvex)" Suggests)"
for suggested in python3-pymeasure python3-tango python3-pyvisa; do
    grep -q "$suggested" <<<"$suggests" || fail "python3-quorvex does not suggest $suggested: $suggests"
done
for package in "${packages[@]}"; do echo "$package: Depends: $(depends "$package")"; done

echo "-- installation (apt-get install)"
for package in "${packages[@]}"; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'installed'; then
        fail "$package is installed already; remove it first (this check purges what it installs)"
    fi
done
installed=0
purge() {
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get purge -y -qq "${packages[@]}" >/dev/null
}
cleanup() {
    if [ "$installed" = 1 ]; then purge || true; fi
    rm -rf "$work"
}
trap cleanup EXIT
install_debs=()
for package in "${packages[@]}"; do install_debs+=("$(deb_of "$package")"); done
installed=1
# Minimal Debian images exclude manual pages from installation (dpkg path-exclude): keep ours.
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
    -o Dpkg::Options::=--path-include='/usr/share/man/man1/quorvex*' \
    -o Dpkg::Options::=--path-include='/usr/share/doc/quorvex-doc/*' "${install_debs[@]}" \
    >/dev/null || fail "apt-get install failed"
for package in "${packages[@]}"; do dpkg-query -L "$package" > "$work/$package.files"; done
# The library the loader resolves (on a merged-/usr system through /lib) is the installed one.
library="$(realpath "$libdir/libquorvex_64.so.$soname_major")"
known="$(ldconfig -p | awk -v name="libquorvex_64.so.$soname_major" '$1 == name { print $NF; exit }')"
[ -n "$known" ] && [ "$(realpath "$known")" = "$library" ] ||
    fail "the loader does not know the installed library ($known)"

echo "-- manual pages"
for program in "${programs[@]}"; do
    [ -n "$program" ] || continue
    page="$(man -w "$program")" || fail "man -w $program finds no page"
    [ "$page" = "/usr/share/man/man1/$program.1.gz" ] || fail "man -w $program: $page"
    MANWIDTH=80 man --warnings -E UTF-8 -l "$page" >"$work/man.txt" 2>"$work/man.err"
    grep -q 'EXIT STATUS' "$work/man.txt" || fail "the page of $program has no EXIT STATUS section"
    [ ! -s "$work/man.err" ] || fail "man reports: $(cat "$work/man.err")"
done
page="$(man -w quorvex-tango)" || fail "man -w quorvex-tango finds no page"
[ "$page" = "/usr/share/man/man1/quorvex-tango.1.gz" ] || fail "man -w quorvex-tango: $page"
echo "pages: ${programs[*]} quorvex-tango"

echo "-- desktop entry and metainfo"
desktop-file-validate /usr/share/applications/invalid.veltrane.quorvex.desktop
appstreamcli validate --no-net /usr/share/metainfo/invalid.veltrane.*.metainfo.xml

# The simulator runs inside the installed library: list_cards sees two cards.
export QUORVEX_SIM="Quorvex_E_SN00218_M2@FT1A2B3C,FT232H_Other,Quorvex_Z_ThrxB_SN0316_M16"
unset QUORVEX_D2XX_LIBRARY QUORVEX_SIM_TRACE QUORVEX_LIBRARY LD_LIBRARY_PATH PKG_CONFIG_PATH \
      CMAKE_PREFIX_PATH
check_listing() {
    local output
    output="$("$1")" || fail "$1 failed"
    grep -q '^2 card(s) found$' <<<"$output" || fail "$1: unexpected output: $output"
    grep -q 'card 2: "Quorvex_Z_ThrxB_SN0316_M16".*serial number 316' <<<"$output" ||
        fail "$1: unexpected output: $output"
    grep -q 'card 1: open status 0' <<<"$output" || fail "$1: card 1 did not open"
    local linked
    linked="$(ldd "$1" | awk '/libquorvex_64/ { print $3 }')"
    [ -n "$linked" ] && [ "$(realpath "$linked")" = "$library" ] ||
        fail "$1 is not linked with the installed library ($linked)"
}

echo "-- list_cards with pkg-config"
flags="$(pkg-config --cflags --libs quorvex)"
echo "pkg-config --cflags --libs quorvex: $flags"
[ "$(pkg-config --modversion quorvex)" = "$project_version" ] || fail "pkg-config: wrong version"
# shellcheck disable=SC2086
cc -std=c11 -Wall -Wextra -Werror -o "$work/list_cards_pc" "$root/examples/list_cards.c" $flags
check_listing "$work/list_cards_pc"

echo "-- list_cards with find_package(Quorvex)"
cmake -S "$root/tests/install" -B "$work/client" -DQVX_EXAMPLE="$root/examples/list_cards.c" \
      -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >/dev/null
cmake --build "$work/client" >/dev/null
check_listing "$work/client/list_cards"

echo "-- the Python package, with no environment variable"
(cd / && env -i PATH=/usr/bin:/bin /usr/bin/python3 -c '
import quorvex, sys
from quorvex import _library
library = _library.library()
assert quorvex.__file__ == "/usr/lib/python3/dist-packages/quorvex/__init__.py", quorvex.__file__
assert library._name == _library.SONAME, library._name
import os
mapped = {os.path.realpath(line.split()[-1]) for line in open("/proc/self/maps")
          if "libquorvex_64" in line}
assert mapped == {sys.argv[1]}, mapped
print("python: %s, loaded from %s" % (library._name, sys.argv[1]))
' "$library") || fail "the Python package does not find the installed library"
(cd / && env -i PATH=/usr/bin:/bin QUORVEX_SIM="$QUORVEX_SIM" /usr/bin/python3 -c '
import quorvex
cards = quorvex.cards()
assert [c.model for c in cards] == ["Quorvex", "Thraxel"], cards
print("python: %d cards on the simulator" % len(cards))
') || fail "the Python package does not drive the simulated cards"

echo "-- quorvex-tango --help"
(cd / && env -i PATH=/usr/bin:/bin quorvex-tango --help > "$work/tango.txt") ||
    fail "quorvex-tango --help failed"
grep -q 'tango_admin --add-server' "$work/tango.txt" || fail "quorvex-tango --help: $(cat "$work/tango.txt")"

echo "-- quorvex-cmd --help"
quorvex-cmd --help > "$work/help.txt" || fail "quorvex-cmd --help failed"
grep -q -- '--dir' "$work/help.txt" || fail "quorvex-cmd --help: $(cat "$work/help.txt")"

echo "-- the manual"
[ -f "$html/index.html" ] || fail "the manual's start page $html/index.html is missing"
# Every local file a page refers to (scripts, styles, pictures, other pages) is installed; the
# shared Sphinx scripts through their links into libjs-sphinxdoc.
/usr/bin/python3 - "$html" <<'PY' || fail "the manual refers to files that are not installed"
import re, sys
from pathlib import Path
root = Path(sys.argv[1])
missing = set()
for page in root.rglob("*.html"):
    for target in re.findall(r'(?:href|src)="([^"]+)"', page.read_text(encoding="utf-8")):
        target = target.split("#")[0].split("?")[0]
        if not target or re.match(r"^[a-z]+:", target):   # within the page, or another site
            continue
        if not (page.parent / target).exists():
            missing.add(f"{page.relative_to(root)}: {target}")
for line in sorted(missing):
    print(line)
sys.exit(1 if missing else 0)
PY
echo "manual: $html/index.html and every file its pages refer to"

echo "-- purge"
purge || fail "apt-get purge failed"
installed=0
left=()
while read -r path; do
    [ "$path" != "/." ] || continue
    [ -e "$path" ] || [ -L "$path" ] || continue
    # A folder that stays must belong to another package too (/usr, /usr/share/man/man1, ...) or
    # be the system's own alias (/lib -> usr/lib on a merged-/usr system; dpkg makes no such link).
    if [ -d "$path" ] && { [ -L "$path" ] || dpkg-query -S "$path" >/dev/null 2>&1; }; then
        continue
    fi
    left+=("$path")
done < <(cat "$work"/*.files | sort -u)
((${#left[@]} == 0)) || fail "the purge left: ${left[*]}"
! ldconfig -p | grep -q libquorvex_64 || fail "the loader still lists libquorvex_64 after the purge"
echo "purge: every file removed"
echo "package check passed: ${packages[*]} $version"
