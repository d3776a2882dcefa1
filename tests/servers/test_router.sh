#!/bin/bash
# A home router between three network namespaces of their own, for the router source's tests:
#   test_router.sh up STATE_DIR [natpmp|upnp] [OUTSIDE_ADDRESS]
#   test_router.sh outside STATE_DIR NEW_OUTSIDE_ADDRESS
#   test_router.sh stop-router STATE_DIR
#   test_router.sh quiet STATE_DIR
#   test_router.sh ftp STATE_DIR
#   test_router.sh stun STATE_DIR
#   test_router.sh seen STATE_DIR [ADDRESS]
#   test_router.sh peer STATE_DIR ROW
#   test_router.sh down STATE_DIR
# "up" makes the namespaces lan, router and provider (names unique to the run, kept in
# STATE_DIR/router.env), joined by two veth pairs:
#   lan 10.77.0.2/24 --(default route)--> 10.77.0.1 router OUTSIDE/24 --> provider .1 of it
# and starts Debian's miniupnpd in the router namespace, listening on its LAN side with NAT-PMP,
# PCP and UPnP IGD enabled ("upnp": NAT-PMP and PCP disabled), its outside interface the one
# towards the provider, and masquerades the LAN there (nftables, in the router namespace only).
# OUTSIDE_ADDRESS defaults to 11.0.7.2 (public-looking: miniupnpd refuses to report a reserved
# address). "outside" moves the router's outside interface to another address, as a provider's new
# lease does; miniupnpd notices it over netlink and announces it. "stop-router" kills miniupnpd
# (the router gone); "quiet" drops the router's announcements on their way out (its nftables, in
# its namespace), so that only asking finds a change. "ftp" starts pyftpdlib on the provider's
# address, port 2121, serving STATE_DIR/ftp to user jo with the password in STATE_DIR/ftp.password
# (made at the start). "stun" starts Debian's coturn as a plain STUN server (UDP only, as
# start_stun.sh runs it on loopback) on the provider's address, port 3478: what the Internet sees
# of the LAN. "seen ADDRESS" makes that STUN server see the LAN's requests come from ADDRESS, as a
# second NAT at the provider would (nftables in the provider's namespace, for port 3478 only);
# "seen" alone undoes it. "peer ROW" puts a scripted NAT-PMP router (tests/support/router_peer.py,
# answering every request with ROW's datagram) in miniupnpd's place on the router's LAN address,
# miniupnpd stopped first. "down" kills what runs and deletes the namespaces. Needs root.
set -euo pipefail

command=$1
state=$2
mkdir -p "$state"
env_file=$state/router.env

prefix24() { echo "${1%.*}"; }

start_miniupnpd() {
    local mode=$1
    . "$env_file"
    local natpmp=yes
    [ "$mode" = upnp ] && natpmp=no
    cat >"$state/miniupnpd.conf" <<CONF
ext_ifname=rt-out
listening_ip=rt-lan
http_port=0
enable_natpmp=$natpmp
enable_upnp=yes
ipv6_disable=yes
secure_mode=yes
system_uptime=no
notify_interval=60
uuid=3d2b1a9e-7c41-4f6a-9e2d-$(printf '%012x' $$)
upnp_table_name=hp_router
upnp_nat_table_name=hp_router
allow 1024-65535 10.77.0.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
CONF
    ip netns exec "$ROUTER_NS" /usr/sbin/miniupnpd -d -f "$state/miniupnpd.conf" \
        -P "$state/miniupnpd.pid" >"$state/miniupnpd.log" 2>&1 &
    echo $! >"$state/miniupnpd.daemon"
    # Ready once it listens on the LAN side (its SSDP port and, with NAT-PMP, 5351).
    for _ in $(seq 1 100); do
        if ip netns exec "$ROUTER_NS" ss -uln 2>/dev/null | grep -q ':1900 '; then
            if [ "$natpmp" = no ] || ip netns exec "$ROUTER_NS" ss -uln | grep -q ':5351 '; then
                return 0
            fi
        fi
        sleep 0.05
    done
    echo "miniupnpd did not start:" >&2
    cat "$state/miniupnpd.log" >&2
    return 1
}

stop_miniupnpd() {
    if [ -f "$state/miniupnpd.daemon" ]; then
        local pid
        pid=$(cat "$state/miniupnpd.daemon")
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 1 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
        kill -9 "$pid" 2>/dev/null || true
        rm -f "$state/miniupnpd.daemon"
    fi
}

case $command in
up)
    mode=${3:-natpmp}
    outside=${4:-11.0.7.2}
    id=$$-$RANDOM
    lan=hp-lan-$id
    router=hp-rt-$id
    provider=hp-pv-$id
    cat >"$env_file" <<ENV
LAN_NS=$lan
ROUTER_NS=$router
PROVIDER_NS=$provider
LAN_ADDRESS=10.77.0.2
ROUTER_LAN_ADDRESS=10.77.0.1
OUTSIDE_ADDRESS=$outside
PROVIDER_ADDRESS=$(prefix24 "$outside").1
ENV
    . "$env_file"
    for ns in "$lan" "$router" "$provider"; do
        ip netns add "$ns"
        ip -n "$ns" link set lo up
    done
    ip link add rt-lan netns "$router" type veth peer name lan0 netns "$lan"
    ip link add rt-out netns "$router" type veth peer name pv0 netns "$provider"
    ip -n "$lan" addr add 10.77.0.2/24 dev lan0
    ip -n "$lan" link set lan0 up
    ip -n "$lan" route add default via 10.77.0.1
    ip -n "$router" addr add 10.77.0.1/24 dev rt-lan
    ip -n "$router" link set rt-lan up
    ip -n "$router" addr add "$outside/24" dev rt-out
    ip -n "$router" link set rt-out up
    ip -n "$router" route add default via "$PROVIDER_ADDRESS"
    ip netns exec "$router" sysctl -qw net.ipv4.ip_forward=1
    # A new outside address added before the old one goes must stay when the old one goes.
    ip netns exec "$router" sysctl -qw net.ipv4.conf.rt-out.promote_secondaries=1
    ip -n "$provider" addr add "$PROVIDER_ADDRESS/24" dev pv0
    ip -n "$provider" link set pv0 up
    ip netns exec "$router" nft -f - <<NFT
table ip hp_masquerade {
    chain postrouting {
        type nat hook postrouting priority 100;
        oifname "rt-out" masquerade
    }
}
NFT
    start_miniupnpd "$mode"
    ;;
outside)
    . "$env_file"
    new=$3
    ip -n "$ROUTER_NS" addr add "$new/24" dev rt-out
    ip -n "$ROUTER_NS" addr del "$OUTSIDE_ADDRESS/24" dev rt-out
    ip -n "$ROUTER_NS" route replace default via "$PROVIDER_ADDRESS" dev rt-out onlink
    # The provider answers the router at its new address, in the provider's network or not.
    ip -n "$PROVIDER_NS" route replace "$new/32" dev pv0
    sed -i "s/^OUTSIDE_ADDRESS=.*/OUTSIDE_ADDRESS=$new/" "$env_file"
    ;;
stop-router)
    stop_miniupnpd
    ;;
quiet)
    . "$env_file"
    ip netns exec "$ROUTER_NS" nft -f - <<NFT
table ip hp_quiet {
    chain output {
        type filter hook output priority 0;
        udp dport 5350 drop
    }
}
NFT
    ;;
ftp)
    . "$env_file"
    mkdir -p "$state/ftp"
    (umask 077 && head -c 18 /dev/urandom | base64 | tr -d '/+=' >"$state/ftp.password")
    ip netns exec "$PROVIDER_NS" /usr/bin/python3 - "$PROVIDER_ADDRESS" "$state/ftp" \
        "$state/ftp.password" >"$state/ftp.log" 2>&1 <<'PY' &
import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
address, root, password_file = sys.argv[1:4]
authorizer = DummyAuthorizer()
authorizer.add_user("jo", open(password_file).read().strip(), root, perm="elradfmwMT")
FTPHandler.authorizer = authorizer
FTPServer((address, 2121), FTPHandler).serve_forever()
PY
    echo $! >"$state/ftp.daemon"
    for _ in $(seq 1 100); do
        ip netns exec "$PROVIDER_NS" ss -tln | grep -q ":2121 " && exit 0
        sleep 0.05
    done
    echo "the FTP server did not start:" >&2
    cat "$state/ftp.log" >&2
    exit 1
    ;;
stun)
    . "$env_file"
    mkdir -p "$state/stun"
    ip netns exec "$PROVIDER_NS" /usr/bin/turnserver -n --stun-only \
        --listening-ip="$PROVIDER_ADDRESS" --listening-port=3478 --no-tcp --no-tls --no-dtls \
        --no-cli --no-rfc5780 --relay-threads=1 --log-file="$state/stun/log" --simple-log \
        --pidfile="$state/stun/turnserver.pid" --userdb="$state/stun/turndb" \
        </dev/null >>"$state/stun/log" 2>&1 &
    echo $! >"$state/stun.daemon"
    # Ready once it answers a Binding request (coturn listens a while before it answers).
    if ip netns exec "$PROVIDER_NS" /usr/bin/python3 - "$PROVIDER_ADDRESS" <<'PY'; then
import os, socket, struct, sys
request = struct.pack("!HHI", 1, 0, 0x2112A442) + os.urandom(12)
with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
    s.settimeout(0.2)
    for _ in range(75):
        s.sendto(request, (sys.argv[1], 3478))
        try:
            answer = s.recv(2048)
        except OSError:
            continue
        if answer[8:20] == request[8:20]:
            sys.exit(0)
sys.exit(1)
PY
        exit 0
    fi
    echo "coturn did not answer:" >&2
    cat "$state/stun/log" >&2
    exit 1
    ;;
seen)
    . "$env_file"
    ip netns exec "$PROVIDER_NS" nft delete table ip hp_seen 2>/dev/null || true
    [ -z "${3:-}" ] && exit 0
    # The answer's way out is chosen before its address is turned back into the router's.
    ip -n "$PROVIDER_NS" route replace "$3/32" dev pv0
    ip netns exec "$PROVIDER_NS" nft -f - <<NFT
table ip hp_seen {
    chain input {
        type nat hook input priority 100;
        udp dport 3478 snat to $3
    }
}
NFT
    ;;
peer)
    . "$env_file"
    stop_miniupnpd
    here=$(cd "$(dirname "$0")" && pwd)
    ip netns exec "$ROUTER_NS" /usr/bin/python3 "$here/../support/router_peer.py" natpmp "$3" \
        "$ROUTER_LAN_ADDRESS" >"$state/peer.log" 2>&1 &
    echo $! >"$state/peer.daemon"
    for _ in $(seq 1 100); do
        grep -q ready "$state/peer.log" && exit 0
        sleep 0.05
    done
    echo "the scripted router did not start:" >&2
    cat "$state/peer.log" >&2
    exit 1
    ;;
down)
    stop_miniupnpd
    for daemon in ftp stun peer; do
        if [ -f "$state/$daemon.daemon" ]; then
            kill "$(cat "$state/$daemon.daemon")" 2>/dev/null || true
            rm -f "$state/$daemon.daemon"
        fi
    done
    if [ -f "$env_file" ]; then
        . "$env_file"
        for ns in "$LAN_NS" "$ROUTER_NS" "$PROVIDER_NS"; do
            # Whatever still runs in the namespace (a test's program) ends with it.
            for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$pid" 2>/dev/null || true; done
            ip netns delete "$ns" 2>/dev/null || true
        done
    fi
    ;;
*)
    echo "usage: $0 up|outside|stop-router|quiet|ftp|stun|seen|peer|down STATE_DIR ..." >&2
    exit 2
    ;;
esac
