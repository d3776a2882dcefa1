#!/bin/bash
# End-to-end: the real hailpost binary with Source=router on a LAN behind Debian's miniupnpd
# (tests/servers/test_router.sh: three network namespaces of their own, the router's nftables
# rules in its own):
#   router_e2e.sh HAILPOST_BINARY
# 1. --address prints the router's outside address and says NAT-PMP answered.
# 2. A --watch publishing to an FTP server on the provider's side (pyftpdlib, reached through the
#    router's NAT) publishes the router's new outside address after the router announced it,
#    sooner than the settling time (10 s) and the public lookups' rhythm (5 minutes) would allow.
#    An announcement from another address of the LAN asks nothing.
# 3. With the outside address a shared one (100.64.3.7), miniupnpd says "network failure":
#    --address exits 1, says so, and prints no 0.0.0.0.
# 4. With NAT-PMP and PCP disabled in miniupnpd's config, UPnP IGD answers.
# 5. With the router gone, --address fails and says what each protocol said.
# Needs root (network namespaces). Exit code 77 means skipped.
set -euo pipefail

bin=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)
router=$here/../servers/test_router.sh

skip() {
    echo "SKIP: $*"
    exit 77
}
fail() {
    echo "FAIL: $*" >&2
    [ -n "${work:-}" ] && [ -f "$work/watch.log" ] && sed 's/^/watch: /' "$work/watch.log" >&2
    [ -n "${work:-}" ] && [ -f "$work/net/miniupnpd.log" ] &&
        tail -20 "$work/net/miniupnpd.log" | sed 's/^/miniupnpd: /' >&2
    exit 1
}

[ "$(id -u)" -eq 0 ] || skip "needs root (network namespaces)"
for tool in ip nft ss /usr/bin/python3 /usr/sbin/miniupnpd; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
/usr/bin/python3 -c "import pyftpdlib" 2>/dev/null || skip "pyftpdlib is not installed"
[ -x "$bin" ] || fail "no program at $bin"

work=$(mktemp -d /tmp/hailpost-router.XXXXXX)
watch_pid=
cleanup() {
    for pid in $watch_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    bash "$router" down "$work/net" || true
    rm -rf "$work"
}
trap cleanup EXIT

bash "$router" up "$work/net" natpmp || fail "the test router did not start"
. "$work/net/router.env"
in_lan() { ip netns exec "$LAN_NS" "$@"; }

settings=$work/app/hailpost.ini
mkdir -p "$work/app"
printf '[FTP]\r\nTimeout=5\r\n\r\n[Address]\r\nSource=router\r\n' >"$settings"

# 1. The router's answer over NAT-PMP.
out=$(in_lan "$bin" --address --config "$settings" 2>"$work/err") || fail "--address failed: $(cat "$work/err")"
[ "$out" = "$OUTSIDE_ADDRESS" ] || fail "--address printed '$out', not $OUTSIDE_ADDRESS"
grep -qx "Answered over NAT-PMP." "$work/err" || fail "--address did not say NAT-PMP: $(cat "$work/err")"
echo "--address: $out, $(cat "$work/err")"

# 2. A running --watch publishes the router's announced change at once; another LAN address's
#    announcement is passed over.
bash "$router" ftp "$work/net" || fail "the FTP server did not start"
printf '[Page]\r\nName=jo@example.com\r\nPath=\r\nFile=ip.html\r\n\r\n[FTP]\r\nServer=%s\r\nUser=jo\r\nPort=2121\r\nTimeout=5\r\n\r\n[Address]\r\nIP=\r\nSource=router\r\n' \
    "$PROVIDER_ADDRESS" >"$settings"
chmod 600 "$settings"
"$bin" --set-password --config "$settings" <"$work/net/ftp.password" >/dev/null 2>&1 ||
    fail "--set-password failed"
# The default settling time and public rhythm: only the announcement can make the change quick.
in_lan env HAILPOST_AUTO_PUBLISH_TIMING=10000,30000,600000,300000 \
    "$bin" --watch --config "$settings" 2>"$work/watch.log" &
watch_pid=$!
page=$work/net/ftp/ip.html
wait_for_page() {  # ADDRESS SECONDS
    local end=$((SECONDS + $2))
    while [ $SECONDS -le $end ]; do
        [ -f "$page" ] && grep -q "$1" "$page" && return 0
        sleep 0.05
    done
    return 1
}
wait_for_page "$OUTSIDE_ADDRESS" 25 || fail "the first page never held $OUTSIDE_ADDRESS"
changed_at=$(date +%s%N)
bash "$router" outside "$work/net" 11.0.7.9
wait_for_page 11.0.7.9 9 || fail "the router's new address was not published within 9 s"
took_ms=$((($(date +%s%N) - changed_at) / 1000000))
echo "--watch published the router's new address ${took_ms} ms after the change"

# An announcement from another address of the LAN is passed over: with the router's own
# announcements dropped, its next change is found only by asking, and the false one asks nothing.
bash "$router" quiet "$work/net"
bash "$router" outside "$work/net" 11.0.7.10
ip -n "$LAN_NS" addr add 10.77.0.7/24 dev lan0
in_lan /usr/bin/python3 - <<'PY' || fail "the false announcement could not be sent"
import socket, struct
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("10.77.0.7", 5351))
s.sendto(struct.pack("!BBHI4s", 0, 128, 0, 99, socket.inet_aton("11.0.7.10")), ("224.0.0.1", 5350))
s.sendto(struct.pack("!BBHI4s", 0, 128, 0, 99, socket.inet_aton("11.0.7.10")), ("10.77.0.2", 5350))
PY
if wait_for_page 11.0.7.10 4; then fail "an announcement from 10.77.0.7 was taken as the router's"; fi
echo "an announcement from another LAN address was passed over"
kill "$watch_pid"
wait "$watch_pid" || true
watch_pid=
grep -q "published 11.0.7.9" "$work/watch.log" || fail "the watch did not say it published 11.0.7.9"

# 3. A shared outside address: miniupnpd refuses to report it.
printf '[FTP]\r\nTimeout=5\r\n\r\n[Address]\r\nSource=router\r\n' >"$work/app/router.ini"
bash "$router" outside "$work/net" 100.64.3.7
sleep 0.3
status=0
out=$(in_lan "$bin" --address --config "$work/app/router.ini" 2>"$work/err") || status=$?
[ "$status" -eq 1 ] || fail "--address for a shared outside address exited $status: $out $(cat "$work/err")"
grep -q "network failure" "$work/err" || fail "no \"network failure\" said: $(cat "$work/err")"
case "$out$(cat "$work/err")" in *0.0.0.0\ *|*0.0.0.0) fail "0.0.0.0 printed as an address" ;; esac
echo "shared address: exit 1, $(cat "$work/err")"
bash "$router" outside "$work/net" 11.0.7.2

# 4. NAT-PMP and PCP off: UPnP IGD answers.
bash "$router" stop-router "$work/net"
sed -i 's/^enable_natpmp=yes/enable_natpmp=no/' "$work/net/miniupnpd.conf"
ip netns exec "$ROUTER_NS" /usr/sbin/miniupnpd -d -f "$work/net/miniupnpd.conf" \
    -P "$work/net/miniupnpd.pid" >"$work/net/miniupnpd.log" 2>&1 &
echo $! >"$work/net/miniupnpd.daemon"
for _ in $(seq 1 100); do
    ip netns exec "$ROUTER_NS" ss -uln | grep -q ':1900 ' && break
    sleep 0.05
done
out=$(in_lan "$bin" --address --config "$work/app/router.ini" 2>"$work/err") ||
    fail "--address over UPnP failed: $(cat "$work/err")"
[ "$out" = 11.0.7.2 ] || fail "--address over UPnP printed '$out'"
grep -Eqx "Answered over UPnP IGD v[12]." "$work/err" || fail "UPnP not said: $(cat "$work/err")"
echo "--address without NAT-PMP: $out, $(cat "$work/err")"

# 5. The router gone.
bash "$router" stop-router "$work/net"
status=0
start=$SECONDS
out=$(in_lan "$bin" --address --config "$work/app/router.ini" 2>"$work/err") || status=$?
[ "$status" -eq 1 ] || fail "--address without a router exited $status"
[ -z "$out" ] || fail "--address without a router printed '$out'"
grep -q "over NAT-PMP, the router does not offer it" "$work/err" || fail "NAT-PMP's failure not said: $(cat "$work/err")"
grep -q "over UPnP, " "$work/err" || fail "UPnP's failure not said: $(cat "$work/err")"
[ $((SECONDS - start)) -le 7 ] || fail "--address took longer than its 5 s limit"
echo "router gone: $(cat "$work/err")"
echo "PASS"
