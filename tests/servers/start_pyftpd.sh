#!/bin/sh
# Starts pyftpdlib for the tests: start_pyftpd.sh STATE_DIR ADDRESS PORT PASV_MIN PASV_MAX USER
# Listens on ADDRESS:PORT only (a loopback address), passive ports PASV_MIN..PASV_MAX, one virtual
# account USER (no OS account) with a password generated at each start, serving STATE_DIR/root.
# Active mode is allowed. Runs as any user.
set -eu
state=$1 address=$2 port=$3 pasv_min=$4 pasv_max=$5 user=$6
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

case "$address" in 127.*) ;; *) echo "refusing to listen on $address: loopback only" >&2; exit 1 ;; esac

mkdir -p "$state"
state=$(cd "$state" && pwd)
stop_pid_in "$state"
rm -f "$state/server.env" "$state/skipped"
rm -rf "$state/root"
mkdir -p "$state/root"
(umask 077 && new_password >"$state/password")
: >"$state/log"

/usr/bin/python3 "$here/pyftpd.py" "$state" "$address" "$port" "$pasv_min" "$pasv_max" "$user" \
    >>"$state/log" 2>&1 </dev/null &
echo $! >"$state/pid"
announce_server pyftpdlib "$state" "$address" "$port" "$user" "$state/root"
