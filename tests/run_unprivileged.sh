#!/usr/bin/env bash
# Runs a test program as an unprivileged user: folder and file permissions do not bind root, so
# the tests of read-only folders must not run as root. Started by another user, it runs the
# program as it is. Started as root, it copies the program into a fresh folder that the user
# "nobody" may read (the build tree may lie under a folder only root can enter) and runs it there
# as nobody, with setpriv. The program's exit status is the result: nothing is skipped.
set -euo pipefail
program="$1"
shift

if [ "$(id -u)" -ne 0 ]; then
    exec "$program" "$@"
fi

user=nobody
group="$(id -gn "$user")"
if ! command -v setpriv >/dev/null; then
    echo "run_unprivileged.sh: setpriv (util-linux) is needed to drop root" >&2
    exit 1
fi
# Libraries of the build tree would not be found from the copy.
if ldd "$program" | grep -q "not found"; then
    echo "run_unprivileged.sh: $program needs libraries that are not installed" >&2
    exit 1
fi
work="$(mktemp -d /tmp/qvx_unprivileged_XXXXXX)"
trap 'rm -rf "$work"' EXIT
cp "$program" "$work/"
chown -R "$user:$group" "$work"
chmod 0755 "$work"
cd "$work"
status=0
setpriv --reuid="$user" --regid="$group" --clear-groups \
    env HOME="$work" TMPDIR=/tmp "$work/$(basename "$program")" "$@" || status=$?
exit "$status"
