#!/bin/sh
# verify-sysusers-tmpfiles.sh SYSUSERS_CONF TMPFILES_CONF
# Checks the system service's sysusers.d and tmpfiles.d files as systemd reads them, without
# creating anything: systemd-sysusers --dry-run must accept the user and would create it where it
# is missing, and systemd-tmpfiles (in a scratch root) must make the service's folder with the mode
# and owner the service needs. Exit status 77: skipped, the tools are missing, or (after the
# sysusers check) not run as root, which the folder's owner needs.
set -eu
sysusers=$1 tmpfiles=$2

for tool in systemd-sysusers systemd-tmpfiles; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
done
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

# A scratch root with an empty account database: the user must be one sysusers would create.
mkdir -p "$dir/root/etc"
: >"$dir/root/etc/passwd"
: >"$dir/root/etc/group"
systemd-sysusers --root="$dir/root" --dry-run "$sysusers" >"$dir/sysusers.log" 2>&1 ||
    { cat "$dir/sysusers.log"; fail "systemd-sysusers refused $sysusers"; }
cat "$dir/sysusers.log"
grep -q "hailpost" "$dir/sysusers.log" || fail "systemd-sysusers would not create the user hailpost"
if grep -qi "ignoring\|invalid\|failed" "$dir/sysusers.log"; then fail "systemd-sysusers complained"; fi

# The folder, made for real in the scratch root, owned by the user made there: giving it to that
# user is a chown, which only root may do.
if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: systemd-sysusers accepts $sysusers; making the folder of tmpfiles.d owned by the user hailpost needs root (chown)"
    exit 77
fi
systemd-sysusers --root="$dir/root" "$sysusers" >/dev/null 2>&1 ||
    fail "systemd-sysusers could not create the user in the scratch root"
systemd-tmpfiles --root="$dir/root" --create "$tmpfiles" >"$dir/tmpfiles.log" 2>&1 ||
    { cat "$dir/tmpfiles.log"; fail "systemd-tmpfiles refused $tmpfiles"; }
[ ! -s "$dir/tmpfiles.log" ] || { cat "$dir/tmpfiles.log"; fail "systemd-tmpfiles complained"; }
folder=$dir/root/var/lib/hailpost
[ -d "$folder" ] || fail "systemd-tmpfiles made no /var/lib/hailpost"
[ "$(stat -c %a "$folder")" = 700 ] || fail "/var/lib/hailpost is not 0700"
uid=$(awk -F: '$1 == "hailpost" { print $3 }' "$dir/root/etc/passwd")
[ -n "$uid" ] || fail "no hailpost in the scratch root's passwd"
[ "$(stat -c %u "$folder")" = "$uid" ] || fail "/var/lib/hailpost is not the hailpost user's"
echo "OK: sysusers.d and tmpfiles.d make the user hailpost and its 0700 folder"
