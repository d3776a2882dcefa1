#!/bin/sh
# Starts a desktop keyring for the tests: gnome-keyring-daemon (its Secret Service only) inside a
# private D-Bus session (dbus-run-session) of its own, listening on a socket in the state folder,
# its keyrings in the state folder too, unlocked with a test password made at each start.
#   start_keyring.sh STATE_DIR
# State folder: bus (the session bus's socket), bus.conf, home/ data/ runtime/ (the daemon's HOME,
# XDG_DATA_HOME and XDG_RUNTIME_DIR, which the tests get too), password (mode 600, never printed),
# pid (the daemon's), session.pid (dbus-run-session's), log; skipped when it cannot run here.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
mkdir -p "$1"
state=$(cd "$1" && pwd)
sh "$here/stop_keyring.sh" "$state"
rm -rf "$state/home" "$state/data" "$state/runtime" "$state/skipped"
for tool in dbus-run-session gnome-keyring-daemon; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "$tool is not installed (make all-deps installs it)" >"$state/skipped"
        exit 77
    fi
done
mkdir -p "$state/home" "$state/data" "$state/runtime"
chmod 700 "$state/runtime"
(umask 077 && head -c 18 /dev/urandom | base64 | tr -d '\n' >"$state/password")
# Only this bus's own clients, nothing activated on demand (no prompter: an unlock prompt fails at
# once instead of waiting for a window), and monitoring allowed, so that a test can see what the
# program asks of the keyring.
cat >"$state/bus.conf" <<XML
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$state/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
XML
HOME=$state/home XDG_DATA_HOME=$state/data XDG_RUNTIME_DIR=$state/runtime \
    setsid dbus-run-session --config-file="$state/bus.conf" -- \
    sh "$here/keyring_session.sh" "$state" >"$state/log" 2>&1 </dev/null &
echo $! >"$state/session.pid"
# Ready once the Secret Service owns its name on the bus.
for _ in $(seq 1 200); do
    if [ -S "$state/bus" ] && DBUS_SESSION_BUS_ADDRESS="unix:path=$state/bus" dbus-send --session \
        --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
        grep -q 'boolean true'; then
        exit 0
    fi
    sleep 0.05
done
echo "the keyring did not start; see $state/log" >&2
cat "$state/log" >&2
exit 1
