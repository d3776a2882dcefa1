#!/bin/sh
# verify-unit-security.sh --user|--system LIMIT UNIT...
# Checks that `systemd-analyze security --offline=true` rates each configured unit's exposure at
# LIMIT or less (a number such as 1.2), as a user's systemd (--user) or the system's (--system)
# would load it. The user manager it starts reads and writes only a temporary folder (HOME and
# XDG_RUNTIME_DIR point there). Exit status 77: skipped.
set -eu
case ${1:-} in
--user | --system) manager=$1 ;;
*)
    echo "usage: verify-unit-security.sh --user|--system LIMIT UNIT..." >&2
    exit 2
    ;;
esac
limit=$2
shift 2

skip() {
    echo "SKIP: $*"
    exit 77
}
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

command -v systemd-analyze >/dev/null 2>&1 ||
    skip "systemd-analyze is not installed (Debian package systemd), the units were not rated"
[ $# -gt 0 ] || fail "no units given"

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/home" "$dir/run"
chmod 700 "$dir/run"

for unit in "$@"; do
    [ -f "$unit" ] || fail "no unit at $unit"
    status=0
    HOME=$dir/home XDG_RUNTIME_DIR=$dir/run \
        systemd-analyze security --offline=true "$manager" --no-pager "$unit" >"$dir/rating" 2>&1 ||
        status=$?
    if grep -q "Unknown option\|unrecognized option" "$dir/rating"; then
        skip "this systemd-analyze cannot rate a unit offline (--offline=true)"
    fi
    exposure=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' "$dir/rating")
    [ -n "$exposure" ] || {
        cat "$dir/rating" >&2
        fail "systemd-analyze gave no exposure for $unit (status $status)"
    }
    if awk -v e="$exposure" -v l="$limit" 'BEGIN { exit !(e + 0 > l + 0) }'; then
        grep '✗' "$dir/rating" >&2 || true
        fail "$(basename "$unit"): exposure $exposure, above $limit (the open points above)"
    fi
    echo "OK: $(basename "$unit"): exposure $exposure (at most $limit)"
done
