#!/bin/bash
# End-to-end: the real hailpost binary with Source=router on a LAN behind Debian's miniupnpd
# (tests/servers/test_router.sh: three network namespaces of their own, the router's nftables
# rules in its own):
#   router_e2e.sh HAILPOST_BINARY WINDOW_CHECK
# (WINDOW_CHECK: router_window_check, the window's part on Qt's offscreen platform), with coturn as
# the STUN server on the provider's side for the lists of sources:
# 1. --address prints the router's outside address and says NAT-PMP answered.
# 2. A --watch publishing to an FTP server on the provider's side (pyftpdlib, reached through the
#    router's NAT) publishes the router's new outside address after the router announced it,
#    sooner than the settling time (10 s) and the public lookups' rhythm (5 minutes) would allow.
#    An announcement from another address of the LAN asks nothing.
# 3. A --watch with "Source=router, stun:..." and Agree=2 hears the router's announcements, and
#    publishes only once the router and what the STUN server sees agree.
# 4. With the outside address a shared one (100.64.3.7), miniupnpd says "network failure":
#    --address exits 1, says so, and prints no 0.0.0.0; with the STUN server next in the list,
#    the reach verdict says the router refuses while the Internet sees another address.
# 5. With NAT-PMP and PCP disabled in miniupnpd's config, UPnP IGD answers.
# 6. With the router gone, --address fails and says what each protocol said; with the STUN
#    server next in the list, that one answers and the router's failure is said.
# 7. A scripted router answering 100.64.3.7 while the STUN server sees the router's outside
#    address: --address prints the verdict and exits 1, the window marks its address field.
# Needs root (network namespaces). Exit code 77 means skipped.
set -euo pipefail

bin=$(readlink -f "$1")
window_check=$(readlink -f "$2")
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
for tool in ip nft ss /usr/bin/python3 /usr/sbin/miniupnpd /usr/bin/turnserver; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
/usr/bin/python3 -c "import pyftpdlib" 2>/dev/null || skip "pyftpdlib is not installed"
[ -x "$bin" ] || fail "no program at $bin"
[ -x "$window_check" ] || fail "no window check at $window_check"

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
bash "$router" stun "$work/net" || fail "the STUN server did not start"
. "$work/net/router.env"
stun=stun:$PROVIDER_ADDRESS  # its default port, 3478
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
# (Started without a shell function between, so that its process id is the program's.)
ip netns exec "$LAN_NS" env HAILPOST_AUTO_PUBLISH_TIMING=10000,30000,600000,300000 \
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

# 3. The router and a STUN server that must agree. The STUN server first sees another address
#    (a second NAT at the provider): nothing is published, also after the router announced a
#    change; once it sees the router's address, the router's next announcement publishes at once.
ip netns exec "$ROUTER_NS" nft delete table ip hp_quiet
bash "$router" seen "$work/net" 11.0.9.7
sed -i "s/^Source=router\r\$/Source=router, $stun\r\nAgree=2\r/" "$settings"
grep -q "^Agree=2" "$settings" || fail "the settings were not changed"
ip netns exec "$LAN_NS" env HAILPOST_AUTO_PUBLISH_TIMING=10000,30000,600000,300000 \
    "$bin" --watch --config "$settings" 2>"$work/watch.log" &
watch_pid=$!
said() {  # TEXT SECONDS: the watch says TEXT within SECONDS
    local end=$((SECONDS + $2))
    while [ $SECONDS -le $end ]; do
        grep -qF "$1" "$work/watch.log" && return 0
        sleep 0.05
    done
    return 1
}
said "router says 11.0.7.10, $stun says 11.0.9.7" 15 || fail "the watch did not say who said what"
bash "$router" outside "$work/net" 11.0.7.11
said "router says 11.0.7.11, $stun says 11.0.9.7" 4 ||
    fail "the router's announcement was not heard with a list of sources"
sleep 1
grep -Eq " published [0-9]" "$work/watch.log" && fail "published while the sources disagreed"
grep -q "11.0.7.1[01]" "$page" && fail "the page changed while the sources disagreed"
bash "$router" seen "$work/net"
changed_at=$(date +%s%N)
bash "$router" outside "$work/net" 11.0.7.12
wait_for_page 11.0.7.12 5 || fail "the agreed address was not published after the announcement"
took_ms=$((($(date +%s%N) - changed_at) / 1000000))
echo "--watch with Agree=2 published the agreed address ${took_ms} ms after the change"
kill "$watch_pid"
wait "$watch_pid" || true
watch_pid=

# 4. A shared outside address: miniupnpd refuses to report it.
printf '[FTP]\r\nTimeout=5\r\n\r\n[Address]\r\nSource=router\r\n' >"$work/app/router.ini"
bash "$router" outside "$work/net" 100.64.3.7
sleep 0.3
status=0
out=$(in_lan "$bin" --address --config "$work/app/router.ini" 2>"$work/err") || status=$?
[ "$status" -eq 1 ] || fail "--address for a shared outside address exited $status: $out $(cat "$work/err")"
grep -q "network failure" "$work/err" || fail "no \"network failure\" said: $(cat "$work/err")"
case "$out$(cat "$work/err")" in *0.0.0.0\ *|*0.0.0.0) fail "0.0.0.0 printed as an address" ;; esac
echo "shared address: exit 1, $(cat "$work/err")"
# The STUN server next in the list sees another address: the router's refusal is the verdict.
printf '[FTP]\r\nTimeout=5\r\n\r\n[Address]\r\nSource=router, %s\r\n' "$stun" >"$work/app/list.ini"
bash "$router" seen "$work/net" 11.0.9.7
status=0
out=$(in_lan "$bin" --address --config "$work/app/list.ini" 2>"$work/err") || status=$?
[ "$status" -eq 1 ] || fail "--address for a refusing router with STUN next exited $status"
[ "$out" = 11.0.9.7 ] || fail "--address printed '$out', not what the STUN server saw: $(cat "$work/err")"
grep -q "^Behind your provider's NAT: your router gives no outside address (.*network failure.*), the Internet sees 11.0.9.7, so people cannot reach this machine over IPv4.\$" "$work/err" ||
    fail "no verdict for the refusal: $(cat "$work/err")"
echo "shared address, STUN next: exit 1, $(cat "$work/err")"
bash "$router" seen "$work/net"
bash "$router" outside "$work/net" 11.0.7.2

# 5. NAT-PMP and PCP off: UPnP IGD answers.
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

# 6. The router gone.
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
# The next source of the list answers, and what the router did not is said; a router that
# cannot be asked is no verdict.
out=$(in_lan "$bin" --address --config "$work/app/list.ini" 2>"$work/err") ||
    fail "--address with the router gone and STUN next failed: $(cat "$work/err")"
[ "$out" = 11.0.7.2 ] || fail "--address printed '$out', not what the STUN server saw"
grep -q "^The address came from $stun; router: .*over NAT-PMP, the router does not offer it.*over UPnP, " \
    "$work/err" || fail "the answering source and the router's failure not said: $(cat "$work/err")"
grep -q "Behind" "$work/err" && fail "a router that cannot be asked was taken for a provider's NAT"
echo "router gone, STUN next: $out, $(cat "$work/err")"

# 7. A router that answers a shared address (a scripted NAT-PMP router in its place, since
#    miniupnpd refuses to), while the STUN server sees the router's outside address.
bash "$router" peer "$work/net" good || fail "the scripted router did not start"
verdict="Behind your provider's NAT: your router's address is 100.64.3.7, the Internet sees 11.0.7.2, so people cannot reach this machine over IPv4"
status=0
out=$(in_lan "$bin" --address --config "$work/app/list.ini" 2>"$work/err") || status=$?
[ "$status" -eq 1 ] || fail "--address behind a provider's NAT exited $status: $(cat "$work/err")"
[ "$out" = "100.64.3.7 (shared (carrier-grade NAT))" ] || fail "--address printed '$out'"
grep -qxF "$verdict." "$work/err" || fail "the verdict was not said: $(cat "$work/err")"
echo "behind a provider's NAT: exit 1, $(cat "$work/err")"
in_lan env QT_QPA_PLATFORM=offscreen HAILPOST_ROUTER_SOURCE="router, $stun" \
    HAILPOST_ROUTER_VERDICT="$verdict" "$window_check" >"$work/window.log" 2>&1 ||
    fail "the window did not show the verdict: $(cat "$work/window.log")"
echo "the window marks its address and says the verdict"
echo "PASS"
