#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the application need, only those missing.
set -euo pipefail

packages=(gcc g++ cmake make pkg-config binutils libgtest-dev libgmock-dev libbenchmark-dev libcli11-dev
          clang libclang-rt-14-dev
          qt6-base-dev qt6-base-dev-tools libgl1-mesa-dev xvfb xauth fonts-liberation
          python3 python3-pytest python3-numpy python3-pip python3-setuptools dpkg-dev file
          libcli11-dev clang libclang-rt-14-dev
          libasio-dev python3-pyvisa python3-pyvisa-py)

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
