#!/usr/bin/env bash
# The data files that the packages install: the desktop entry and the AppStream metainfo validate.
# (The manual pages are made with the manual and checked by check_man_pages.sh.)
#   check_files.sh PACKAGING_DIR
set -euo pipefail
packaging="$1"
for tool in desktop-file-validate appstreamcli; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 77; }
done
desktop-file-validate "$packaging"/desktop/*.desktop
appstreamcli validate --no-net "$packaging"/desktop/*.metainfo.xml
echo "desktop entry and metainfo checked"
