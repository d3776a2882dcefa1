#!/bin/sh
# Runs inside the keyring's private D-Bus session (start_keyring.sh): the daemon, unlocked with the
# state folder's password read from standard input. The session lasts while the daemon the pid
# file names runs: a test that replaces the daemon (replace_keyring.sh) writes its successor's
# process id there, and the bus outlives the first daemon.
state=$1
gnome-keyring-daemon --foreground --unlock --components=secrets <"$state/password" &
echo $! >"$state/pid"
wait
while pid=$(cat "$state/pid" 2>/dev/null) && [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; do
    sleep 0.1
done
