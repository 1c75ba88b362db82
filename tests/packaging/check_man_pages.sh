#!/usr/bin/env bash
# Manual pages as the packages install them: each formats without a warning from man (the same
# check lintian makes) and has the sections a reader looks for.
#   check_man_pages.sh PAGE...
set -euo pipefail
command -v man >/dev/null || { echo "man is not installed"; exit 1; }
(($# >= 3)) || { echo "manual pages missing: $*"; exit 1; }
for page in "$@"; do
    [ -s "$page" ] || { echo "$page is missing"; exit 1; }
    warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null)"
    if [ -n "$warnings" ]; then
        echo "$page: $warnings"
        exit 1
    fi
    for section in NAME SYNOPSIS DESCRIPTION ENVIRONMENT "EXIT STATUS"; do
        grep -q "^\.SH \"\?$section\"\?$" "$page" || { echo "$page lacks the section $section"; exit 1; }
    done
done
echo "$# manual pages checked"
