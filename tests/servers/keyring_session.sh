#!/bin/sh
# Runs inside the keyring's private D-Bus session (start_keyring.sh): the daemon, unlocked with the
# state folder's password read from standard input; the session ends when the daemon does.
state=$1
gnome-keyring-daemon --foreground --unlock --components=secrets <"$state/password" &
echo $! >"$state/pid"
wait
