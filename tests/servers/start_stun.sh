#!/bin/sh
# Starts coturn as a plain STUN server for the tests: start_stun.sh STATE_DIR ADDRESS PORT
# (PORT 0: a free UDP port chosen at the start, named in server.env).
# Answers Binding requests over UDP on ADDRESS:PORT only (a loopback address: 127.x.y.z or ::1):
# no TURN, no TCP,
# no TLS or DTLS, no command-line interface, no config file (-n). Everything it writes (log, pid
# file, its SQLite user database) stays in STATE_DIR. Runs in the foreground, stopped by
# stop_server.sh through its process id. Runs as any user.
set -eu
state=$1 address=$2 port=$3
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

case "$address" in 127.* | ::1) ;; *) echo "refusing to listen on $address: loopback only" >&2; exit 1 ;; esac
if [ ! -x /usr/bin/turnserver ]; then
    echo "start_stun.sh needs coturn's turnserver (Debian package coturn; make deps)" >&2
    exit 1
fi

mkdir -p "$state"
state=$(cd "$state" && pwd)
stop_pid_in "$state"
rm -f "$state/turndb" "$state/server.env" "$state/turnserver.pid"
: >"$state/log"

choose_port udp
/usr/bin/turnserver -n --stun-only --listening-ip="$address" --listening-port="$port" \
    --no-tcp --no-tls --no-dtls --no-cli --no-rfc5780 --relay-threads=1 \
    --log-file="$state/log" --simple-log --pidfile="$state/turnserver.pid" \
    --userdb="$state/turndb" </dev/null >>"$state/log" 2>&1 9<&- &
echo $! >"$state/pid"

# Ready once it answers a Binding request (about 10 s at most).
if ! /usr/bin/python3 - "$address" "$port" <<'PY'; then
import os, socket, struct, sys
host, port = sys.argv[1], int(sys.argv[2])
request = struct.pack("!HHI", 1, 0, 0x2112A442) + os.urandom(12)
family = socket.AF_INET6 if ":" in host else socket.AF_INET
with socket.socket(family, socket.SOCK_DGRAM) as s:
    s.settimeout(0.2)
    for _ in range(50):
        s.sendto(request, (host, port))
        try:
            answer, source = s.recvfrom(2048)
        except OSError:
            continue
        # An IPv6 sender comes with flow information and scope after its address and port.
        if source[:2] == (host, port) and answer[8:20] == request[8:20]:
            sys.exit(0)
sys.exit(1)
PY
    echo "coturn did not answer on $address:$port:" >&2
    cat "$state/log" >&2
    stop_pid_in "$state"
    exit 1
fi
cat >"$state/server.env" <<ENV
host=$address
port=$port
ENV
release_port_lock
echo "coturn (STUN only) listening on $address:$port/udp (pid $(cat "$state/pid"))"
