#!/bin/bash
# The Debian package, checked as a user would meet it: check-package.sh PACKAGE.deb
#   lintian finds no errors in it; apt-get installs it (with the dependencies dpkg-shlibdeps and
#   the package name); the installed program tells its version; desktop-file-validate and
#   appstreamcli accept the installed desktop entry and metadata; the desktop entry's command starts
#   the window (offscreen) in ~/.config/hailpost; the system service's unit, user and 0700 folder
#   are there and the service is not enabled; the service's settings are set up by the README's
#   steps, run as they stand (the example installed as the user hailpost's, mode 0600, edited,
#   the password stored with --set-password, --check against a pyftpdlib server on loopback, the
#   service enabled where systemd runs), and that user publishes and runs --watch on them; a
#   settings file written by hand publishes too; then the package is purged, which deletes
#   /var/lib/hailpost and keeps the user hailpost.
# Needs root (apt-get). Leaves nothing behind: the server is stopped by its pid, the package and
# whatever its installation added are removed, the settings file this check made (with its
# password) is deleted, the system user hailpost and its folder are deleted when the installation
# made them, the temporary folder is deleted.
set -euo pipefail

deb=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)
servers=$here/../tests/servers

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
[ "$(id -u)" -eq 0 ] || fail "needs root (apt-get install)"
[ -f "$deb" ] || fail "no package at $1"
export DEBIAN_FRONTEND=noninteractive

version=$(dpkg-deb --field "$deb" Version)
package=$(dpkg-deb --field "$deb" Package)
dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" &&
    fail "$package is installed already; this check would remove it"

work=$(mktemp -d /tmp/hailpost-package.XXXXXX)
ftp_state=$work/ftp
added=""
# The installation makes the system service's user and folder; they go again at the end unless
# they were there before.
service_user_was_there=no
getent passwd hailpost >/dev/null && service_user_was_there=yes
service_folder_was_there=no
[ -e /var/lib/hailpost ] && service_folder_was_there=yes
service_settings=/var/lib/hailpost/hailpost.ini
[ ! -e "$service_settings" ] || fail "$service_settings is there already; this check would replace it"
made_service_settings=no
watch_pid=""
service_enabled=no
cleanup() {
    if [ "$service_enabled" = yes ]; then
        command systemctl disable --now hailpost >/dev/null 2>&1 || true
    fi
    if [ -n "$watch_pid" ]; then
        kill "$watch_pid" 2>/dev/null || true
        wait "$watch_pid" 2>/dev/null || true
    fi
    [ -d "$ftp_state" ] && sh "$servers/stop_server.sh" "$ftp_state" || true
    if [ "$made_service_settings" = yes ]; then
        rm -f "$service_settings" /var/lib/hailpost/.hailpost.ini.lock /var/lib/hailpost/myip.htm
    fi
    if [ -n "$added" ]; then
        # shellcheck disable=SC2086
        apt-get remove -y $added >/dev/null || echo "could not remove:$added" >&2
    fi
    if [ "$service_user_was_there" = no ] && getent passwd hailpost >/dev/null; then
        userdel hailpost || echo "could not delete the user hailpost" >&2
    fi
    if [ "$service_user_was_there" = no ] && getent group hailpost >/dev/null; then
        groupdel hailpost 2>/dev/null || true
    fi
    [ "$service_folder_was_there" = yes ] || rm -rf /var/lib/hailpost
    rm -rf "$work"
}
trap cleanup EXIT

echo "== lintian $(basename "$deb")"
# Root is fine here: the package is only read.
lintian --allow-root --fail-on error --display-info "$deb"

echo "== apt-get install"
# What the installation adds (the package, and dependencies not yet present), to remove exactly
# that at the end.
added=$(apt-get install -s "$deb" | sed -n 's/^Inst \([^ ]*\) .*/\1/p' | tr '\n' ' ')
[ -n "$added" ] || fail "apt-get would install nothing"
echo "adds: $added"
apt-get install -y "$deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get install"; }

echo "== the installed files"
bin=/usr/bin/hailpost
[ -x "$bin" ] || fail "no $bin"
got=$(env -u DISPLAY -u WAYLAND_DISPLAY "$bin" --version)
[ "$got" = "hailpost $version" ] || fail "--version says '$got', the package is $version"
echo "$got"
desktop-file-validate /usr/share/applications/io.github.hailpost.Hailpost.desktop
metainfo=/usr/share/metainfo/io.github.hailpost.Hailpost.metainfo.xml
appstreamcli validate --no-net "$metainfo"
# The licences: the program's and the metadata's own.
grep -q '<project_license>MIT</project_license>' "$metainfo" || fail "no project_license MIT in $metainfo"
grep -q '<metadata_license>CC0-1.0</metadata_license>' "$metainfo" ||
    fail "no metadata_license CC0-1.0 in $metainfo"
grep -q '^License: Expat' /usr/share/doc/hailpost/copyright || fail "the copyright file names no licence"
for f in /usr/share/icons/hicolor/scalable/apps/hailpost.svg \
    /usr/share/icons/hicolor/48x48/apps/hailpost.png \
    /usr/share/icons/hicolor/128x128/apps/hailpost.png /usr/share/man/man1/hailpost.1.gz \
    /usr/lib/systemd/user/hailpost-watch.service /usr/share/doc/hailpost/copyright; do
    [ -f "$f" ] || fail "the package has no $f"
done
# The manual page as man formats it, warnings on: none may come.
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z /usr/share/man/man1/hailpost.1.gz 2>&1 >/dev/null) ||
    fail "man cannot format the manual page: $warnings"
[ -z "$warnings" ] || fail "man warns about the manual page: $warnings"

echo "== the system service"
for f in /usr/lib/systemd/system/hailpost.service /usr/lib/sysusers.d/hailpost.conf \
    /usr/lib/tmpfiles.d/hailpost.conf /usr/share/doc/hailpost/examples/hailpost.ini; do
    [ -f "$f" ] || fail "the package has no $f"
done
grep -qF "ExecStart=$bin --watch --config /var/lib/hailpost/hailpost.ini" \
    /usr/lib/systemd/system/hailpost.service || fail "hailpost.service does not run $bin --watch"
entry=$(getent passwd hailpost) || fail "the installation made no user hailpost"
case $entry in
*:/var/lib/hailpost:/usr/sbin/nologin) ;;
*) fail "the user hailpost is not a system user without a login: $entry" ;;
esac
[ "$(stat -c '%a %U %G' /var/lib/hailpost)" = "700 hailpost hailpost" ] ||
    fail "/var/lib/hailpost is not the hailpost user's alone: $(stat -c '%a %U %G' /var/lib/hailpost)"
[ ! -e /etc/systemd/system/multi-user.target.wants/hailpost.service ] ||
    fail "the installation enabled hailpost.service"
echo "unit, user hailpost and /var/lib/hailpost (0700) in place; the service is not enabled"

echo "== started from its desktop entry"
# The entry's command as a desktop runs it (from /, with a home of its own), on Qt's offscreen
# platform: the window comes up and works in ~/.config/hailpost, made for the user alone.
exec_line=$(sed -n 's/^Exec=//p' /usr/share/applications/io.github.hailpost.Hailpost.desktop)
mkdir "$work/home"
# shellcheck disable=SC2086
(cd / && exec env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_CONFIG_HOME HOME="$work/home" \
    QT_QPA_PLATFORM=offscreen $exec_line) >"$work/desktop.log" 2>&1 &
app=$!
for _ in $(seq 1 100); do
    [ -d "$work/home/.config/hailpost" ] && break
    sleep 0.1
done
sleep 1
kill -0 "$app" 2>/dev/null || fail "started from its desktop entry, the program ended: $(cat "$work/desktop.log")"
kill "$app"
wait "$app" 2>/dev/null || true
[ -d "$work/home/.config/hailpost" ] || fail "--user-dir made no ~/.config/hailpost"
[ "$(stat -c %a "$work/home/.config/hailpost")" = 700 ] || fail "~/.config/hailpost is not 0700"

echo "== the system service's settings, set up by the README's steps as they stand"
sh "$servers/start_pyftpd.sh" "$ftp_state" 127.0.0.1 21031 21700 21799 hailpost >/dev/null
mkdir "$ftp_state/root/www"
# Everything below runs as the service's user, as the service does, from a folder it may enter.
# Called in a subshell of its own, "(as_service ...)", whose process becomes the program (so that
# a signal to it reaches the program).
as_service() {
    cd / && exec setpriv --reuid=hailpost --regid=hailpost --init-groups \
        env -u DISPLAY -u WAYLAND_DISPLAY HOME=/var/lib/hailpost "$@"
}
made_service_settings=yes
# The README's steps, the one block that its quick start and its reference both hold, run line by
# line as they stand, as root without sudo as the README says: each line without its sudo,
# runuser -u hailpost -- in place of sudo -u hailpost, editor in place of sudoedit. The editor
# types in the values a user would (the server with its port, the account, an address from a
# command, so that the page's address is known), writing the file in place as an editor does;
# --set-password reads the password from standard input.
readme=$here/../README.md
step_blocks=$(awk '/^<!-- the service.s steps/ { n++; grab = 1; next }
    grab && /^```sh$/ { next }
    grab && /^```$/ { grab = 0; print "--"; next }
    grab { print }' "$readme")
[ "$(printf '%s\n' "$step_blocks" | grep -c '^--$')" = 2 ] ||
    fail "README.md does not hold the service's steps twice (quick start and reference)"
first_block=$(printf '%s\n' "$step_blocks" | awk '/^--$/ { exit } { print }')
second_block=$(printf '%s\n' "$step_blocks" | awk 'seen { if (/^--$/) exit; print } /^--$/ { seen = 1 }')
[ "$first_block" = "$second_block" ] || fail "the quick start's service steps differ from the reference's"
editor() {
    local edited
    edited=$(sed -e 's/^Server=.*/Server=127.0.0.1:21031/' -e 's/^User=.*/User=hailpost/' \
        -e 's/^Source=.*/Source=cmd:printf 203.0.113.9/' "$1") || return 1
    printf '%s\n' "$edited" >"$1"
}
systemctl() {
    if [ -d /run/systemd/system ]; then
        command systemctl "$@" && service_enabled=yes
    else
        echo "(no systemd here: systemctl $*; the service's --watch runs below instead)"
    fi
}
# From a folder the user hailpost may enter, without a display, as the service runs.
: >"$work/steps.log"
unset DISPLAY WAYLAND_DISPLAY
cd /
while IFS= read -r line; do
    case $line in '' | '#'*) continue ;; esac
    line=${line//sudoedit /editor }
    line=${line//sudo -u hailpost /runuser -u hailpost -- }
    line=${line//sudo /}
    echo "\$ $line" >>"$work/steps.log"
    eval "$line" <"$ftp_state/password" >>"$work/steps.log" 2>&1 ||
        fail "the README's step '$line' failed: $(cat "$work/steps.log")"
done <<<"$first_block"
cd "$OLDPWD"
cat "$work/steps.log"
[ "$(stat -c '%a %U %G' "$service_settings")" = "600 hailpost hailpost" ] ||
    fail "$service_settings is not the user hailpost's alone: $(stat -c '%a %U %G' "$service_settings")"
grep -q '^Pass=' "$service_settings" || fail "--set-password stored no password"
! grep -qF -f "$ftp_state/password" "$service_settings" || fail "the password is stored in clear"
! grep -qF -f "$ftp_state/password" "$work/steps.log" || fail "a step printed the password"
grep -q '^Logged in to 127.0.0.1 port 21031 as hailpost .*; the folder www/ exists' "$work/steps.log" ||
    fail "--check says: $(cat "$work/steps.log")"
[ ! -e "$ftp_state/root/www/myip.htm" ] || fail "--check uploaded the page"
if [ "$service_enabled" = yes ]; then
    # The service ran; it is stopped again for the checks below, which run what it runs.
    command systemctl disable --now hailpost
    service_enabled=no
fi
(as_service "$bin" --publish --config "$service_settings") >"$work/publish.log" 2>&1 ||
    fail "--publish as the user hailpost: $(cat "$work/publish.log")"
cmp /var/lib/hailpost/myip.htm "$ftp_state/root/www/myip.htm" || fail "the uploaded page differs"
grep -q '203\.0\.113\.9' "$ftp_state/root/www/myip.htm" || fail "the page lacks the address"
# What the service runs: --watch, which saves under the file's lock and, with the example's
# OfflineOnExit=1, leaves the OFFLINE page when it is stopped.
(as_service "$bin" --watch --config "$service_settings") >"$work/watch.log" 2>&1 &
watch_pid=$!
for _ in $(seq 1 100); do
    grep -q 'watching the address' "$work/watch.log" && break
    sleep 0.1
done
grep -q 'watching the address' "$work/watch.log" || fail "--watch as the user hailpost: $(cat "$work/watch.log")"
kill -TERM "$watch_pid"
wait "$watch_pid" || fail "--watch ended with status $?: $(cat "$work/watch.log")"
watch_pid=""
grep -q 'published the OFFLINE page' "$work/watch.log" || fail "--watch says: $(cat "$work/watch.log")"
grep -q 'Current IP: OFFLINE' "$ftp_state/root/www/myip.htm" || fail "--watch left no OFFLINE page"
grep -q '^PageShows=OFFLINE' "$service_settings" || fail "--watch could not save the settings file"
echo "the user hailpost set its password, checked, published and watched with $service_settings"

echo "== hailpost --publish from a settings file written by hand"
# The window's format (CR LF), the password stored by --set-password.
printf '[Page]\r\nName=jo@example.com\r\nPath=www/\r\nFile=byhand.htm\r\n\r\n[FTP]\r\nServer=127.0.0.1\r\nUser=hailpost\r\nPort=21031\r\n\r\n[Address]\r\nIP=\r\nSource=cmd:printf 203.0.113.9\r\n' \
    >"$work/hailpost.ini"
env -u DISPLAY -u WAYLAND_DISPLAY "$bin" --set-password --config "$work/hailpost.ini" \
    <"$ftp_state/password" >/dev/null 2>&1 || fail "hailpost --set-password failed"
env -u DISPLAY -u WAYLAND_DISPLAY "$bin" --publish --config "$work/hailpost.ini" ||
    fail "hailpost --publish failed"
cmp "$work/byhand.htm" "$ftp_state/root/www/byhand.htm" || fail "the uploaded page differs"

echo "== apt-get purge"
# A purge deletes the service's folder (its settings, the scrambled password) and keeps the user,
# as Debian keeps the system users of removed packages.
# shellcheck disable=SC2086
apt-get purge -y $added >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get purge"; }
added=""
[ ! -e "$bin" ] || fail "$bin is still there after the purge"
[ ! -e /var/lib/hailpost ] || fail "/var/lib/hailpost is still there after the purge"
getent passwd hailpost >/dev/null || fail "the purge deleted the user hailpost"
echo "package $package $version: all checks passed"
