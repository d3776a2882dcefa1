#!/bin/sh
# Starts pyftpdlib for the tests:
#   start_pyftpd.sh STATE_DIR ADDRESS PORT PASV_MIN PASV_MAX USER [tls]
# Listens on ADDRESS:PORT only (a loopback address), passive ports PASV_MIN..PASV_MAX, one virtual
# account USER (no OS account) with a password generated at each start, serving STATE_DIR/root.
# PORT 0, passive ports 0 0 and a USER ending in "*" are chosen at the start (read_start_args in
# common.sh); server.env names what was chosen. Active mode is allowed. Runs as any user.
# With "tls": explicit FTPS (AUTH TLS) only. make_certs.sh makes a test CA and the server's
# certificate in STATE_DIR/tls (server.env's ca= line names the CA); logins need a protected
# control connection and data connections PROT P. stop_server.sh removes the certificates.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
read_start_args "$@"
stop_pid_in "$state"
rm -f "$state/server.env" "$state/skipped"
rm -rf "$state/root"
mkdir -p "$state/root"
(umask 077 && new_password >"$state/password")
: >"$state/log"
rm -rf "$state/tls"
ca=
if [ "$tls" = tls ]; then
    sh "$here/make_certs.sh" "$state/tls"
    ca=$state/tls/ca.pem
fi

choose_port tcp
/usr/bin/python3 "$here/pyftpd.py" "$state" "$address" "$port" "$pasv_min" "$pasv_max" "$user" \
    ${tls:+"$tls"} >>"$state/log" 2>&1 </dev/null 9<&- &
echo $! >"$state/pid"
announce_server pyftpdlib "$state" "$address" "$port" "$user" "$state/root" "$ca"
release_port_lock
