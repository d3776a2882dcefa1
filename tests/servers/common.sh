# Shared by the start and stop scripts of the test FTP servers (sourced, not run).
# State folder layout (one per fixture):
#   server.env  host, port, user and root of the running server, one "key=value" a line
#   password    the account's password (mode 600; generated at each start, never printed)
#   root/       the folder the account sees after login
#   pid         the server's process id
#   log         the server's own log and start-up errors

# Waits until host:port accepts connections (up to about 10 s); fails otherwise.
wait_for_port() {
    /usr/bin/python3 - "$1" "$2" <<'PY'
import socket, sys, time
host, port = sys.argv[1], int(sys.argv[2])
for _ in range(200):
    try:
        socket.create_connection((host, port), timeout=1).close()
        sys.exit(0)
    except OSError:
        time.sleep(0.05)
sys.exit(1)
PY
}

# Stops the process named in $1/pid when it is still the one we started (its command line names
# our state folder), then removes the pid file.
stop_pid_in() {
    state=$1
    [ -f "$state/pid" ] || return 0
    pid=$(cat "$state/pid")
    if [ -n "$pid" ] && [ -r "/proc/$pid/cmdline" ] &&
        tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q -- "$state"; then
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 1 100); do
            [ -d "/proc/$pid" ] || break
            sleep 0.05
        done
        [ -d "/proc/$pid" ] && kill -9 "$pid" 2>/dev/null || true
    fi
    rm -f "$state/pid"
}

# A fresh random password of 20 letters and digits.
new_password() {
    tr -dc 'A-Za-z0-9' </dev/urandom | head -c 20
}

# After a server was started in the background with its pid in $state/pid: waits for it to
# accept connections, then writes server.env. On failure shows its log, stops it and exits 1.
# Usage: announce_server NAME STATE ADDRESS PORT USER
announce_server() {
    name=$1 state=$2 address=$3 port=$4 user=$5
    if ! wait_for_port "$address" "$port"; then
        echo "$name did not start on $address:$port:" >&2
        cat "$state/log" >&2
        stop_pid_in "$state"
        exit 1
    fi
    cat >"$state/server.env" <<ENV
host=$address
port=$port
user=$user
root=$state/root
ENV
    echo "$name listening on $address:$port (pid $(cat "$state/pid")), root $state/root"
}
