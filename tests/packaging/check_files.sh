#!/usr/bin/env bash
# The data files that the packages install: the desktop entry and the AppStream metainfo validate,
# and every manual page formats without a warning from man (the same check lintian makes).
#   check_files.sh PACKAGING_DIR
set -euo pipefail
packaging="$1"
for tool in desktop-file-validate appstreamcli man; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 77; }
done
desktop-file-validate "$packaging"/desktop/*.desktop
appstreamcli validate --no-net "$packaging"/desktop/*.metainfo.xml
pages=("$packaging"/man/*.1)
((${#pages[@]} >= 3)) || { echo "manual pages missing"; exit 1; }
for page in "${pages[@]}"; do
    warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)"
    if [ -n "$warnings" ]; then
        echo "$page: $warnings"
        exit 1
    fi
    for section in NAME SYNOPSIS DESCRIPTION ENVIRONMENT "EXIT STATUS"; do
        grep -q "^\.SH \"\?$section\"\?$" "$page" || { echo "$page lacks the section $section"; exit 1; }
    done
done
echo "desktop entry, metainfo and ${#pages[@]} manual pages checked"
