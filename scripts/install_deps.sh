#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the application need, only those missing,
# then whatever the Debian packages' Build-Depends (debian/control) list and is still missing.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(gcc g++ cmake make pkg-config binutils libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
          clang libclang-rt-14-dev
          qt6-base-dev qt6-base-dev-tools libgl1-mesa-dev xvfb xauth fonts-liberation
          python3 python3-pytest python3-numpy python3-pip python3-setuptools dpkg-dev file
          libcli11-dev clang libclang-rt-14-dev
          debhelper dh-python ninja-build lintian man-db desktop-file-utils appstream
          locales util-linux
          libftdi1-dev libusb-1.0-0-dev
          libasio-dev python3-pyvisa python3-pyvisa-py
          python3-sphinx python3-myst-parser python3-breathe python3-sphinx-rtd-theme doxygen
          xdotool x11-apps python3-pil python3-tango python3-pymeasure)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo_cmd=()
    if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends \
        "${missing[@]}"
fi

# The Build-Depends of the Debian packages (the package build runs the test suite).
if ! dpkg-checkbuilddeps "$root/debian/control" 2>/dev/null; then
    sudo_cmd=()
    if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
    "${sudo_cmd[@]}" apt-get update -qq
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get build-dep -y -qq --no-install-recommends \
        "$root"
fi

# A locale whose decimal point is ",": the tests check that number texts do not follow the locale.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
    echo "Generating the locale de_DE.UTF-8"
    sudo_cmd=()
    if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
    "${sudo_cmd[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
