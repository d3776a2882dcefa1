#!/bin/sh
# Replaces the test keyring's daemon (start_keyring.sh) on its session bus, as a desktop does when
# gnome-keyring-daemon restarts: a new daemon with the same keyrings takes the Secret Service's name
# over (--replace ends the old one) and is unlocked with the same password; its process id goes to
# the pid file, so that the session lives on and stop_keyring.sh ends it.
#   replace_keyring.sh STATE_DIR
set -eu
state=$(cd "$1" && pwd)
bus="unix:path=$state/bus"
owner() {
    DBUS_SESSION_BUS_ADDRESS=$bus dbus-send --session --print-reply --dest=org.freedesktop.DBus \
        /org/freedesktop/DBus org.freedesktop.DBus.GetNameOwner string:org.freedesktop.secrets \
        2>/dev/null | sed -n 's/^ *string "\(.*\)"$/\1/p'
}
before=$(owner)
DBUS_SESSION_BUS_ADDRESS=$bus HOME=$state/home XDG_DATA_HOME=$state/data \
    XDG_RUNTIME_DIR=$state/runtime setsid gnome-keyring-daemon --replace --foreground --unlock \
    --components=secrets <"$state/password" >>"$state/log" 2>&1 &
echo $! >"$state/pid"
# Done once another daemon owns the name.
for _ in $(seq 1 200); do
    now=$(owner)
    if [ -n "$now" ] && [ "$now" != "$before" ]; then
        exit 0
    fi
    sleep 0.05
done
echo "the keyring was not replaced; see $state/log" >&2
exit 1
