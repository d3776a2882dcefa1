#!/bin/sh
# Stops the test keyring of STATE_DIR (start_keyring.sh): the daemon by its process id, which ends
# its D-Bus session; the session's bus too, should it still run. Its files stay in the build tree.
set -eu
[ -d "$1" ] || exit 0
state=$(cd "$1" && pwd)
# Ends process $1 when it is ours: its environment or command line names this state folder.
stop_ours() {
    pid=$1
    [ -n "$pid" ] && [ -d "/proc/$pid" ] || return 0
    if tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -q "^XDG_DATA_HOME=$state/data$" ||
        tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline" | grep -q -- "$state"; then
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 1 100); do
            [ -d "/proc/$pid" ] && ! grep -q '^State:.*Z' "/proc/$pid/status" 2>/dev/null || break
            sleep 0.05
        done
    fi
}
for file in pid session.pid; do
    [ -f "$state/$file" ] || continue
    stop_ours "$(cat "$state/$file")"
    rm -f "$state/$file"
done
# The bus daemon dbus-run-session started, should it outlive the session.
for proc in /proc/[0-9]*; do
    if tr '\0' ' ' 2>/dev/null <"$proc/cmdline" | grep -q -- "--config-file $state/bus.conf"; then
        stop_ours "${proc#/proc/}"
    fi
done
rm -f "$state/bus"
