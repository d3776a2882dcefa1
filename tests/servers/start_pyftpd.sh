#!/bin/sh
# Starts pyftpdlib for the tests:
#   start_pyftpd.sh STATE_DIR ADDRESS PORT PASV_MIN PASV_MAX USER [tls]
# Listens on ADDRESS:PORT only (a loopback address), passive ports PASV_MIN..PASV_MAX, one virtual
# account USER (no OS account) with a password generated at each start, serving STATE_DIR/root.
# Active mode is allowed. Runs as any user.
# With "tls": explicit FTPS (AUTH TLS) only. make_certs.sh makes a test CA and the server's
# certificate in STATE_DIR/tls (server.env's ca= line names the CA); logins need a protected
# control connection and data connections PROT P. stop_server.sh removes the certificates.
set -eu
state=$1 address=$2 port=$3 pasv_min=$4 pasv_max=$5 user=$6 tls=${7:-}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
check_tls_arg "$tls"

case "$address" in 127.*) ;; *) echo "refusing to listen on $address: loopback only" >&2; exit 1 ;; esac

mkdir -p "$state"
state=$(cd "$state" && pwd)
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

/usr/bin/python3 "$here/pyftpd.py" "$state" "$address" "$port" "$pasv_min" "$pasv_max" "$user" \
    ${tls:+"$tls"} >>"$state/log" 2>&1 </dev/null &
echo $! >"$state/pid"
announce_server pyftpdlib "$state" "$address" "$port" "$user" "$state/root" "$ca"
