#!/bin/bash
# One measurement for router_bench: the time from the router's outside address changing to the
# new page on the FTP server, with a real --watch (Source=router) on a LAN behind Debian's
# miniupnpd (tests/servers/test_router.sh) publishing to pyftpdlib on the provider's side.
#   router_latency.sh HAILPOST_BINARY announce|fallback
# announce: the router's announcements reach the watch; the public rhythm is the default 5 min.
# fallback: the announcements are dropped at the router and the five-minute check is shortened
# to 5 s, so only that check finds the change. The settling time is the default 10 s in both.
# Prints "LATENCY_MS n". Needs root; exit 77 without.
set -euo pipefail
bin=$(readlink -f "$1")
mode=$2
here=$(cd "$(dirname "$0")" && pwd)
router=$here/../tests/servers/test_router.sh
[ "$(id -u)" -eq 0 ] || { echo "SKIP: needs root"; exit 77; }
[ -x /usr/sbin/miniupnpd ] || { echo "SKIP: no miniupnpd"; exit 77; }

work=$(mktemp -d /tmp/hailpost-router-bench.XXXXXX)
watch_pid=
cleanup() {
    if [ -n "$watch_pid" ]; then kill "$watch_pid" 2>/dev/null || true; wait "$watch_pid" 2>/dev/null || true; fi
    bash "$router" down "$work/net" || true
    rm -rf "$work"
}
trap cleanup EXIT
bash "$router" up "$work/net" natpmp >/dev/null
bash "$router" ftp "$work/net"
. "$work/net/router.env"
timing=10000,30000,600000,300000
if [ "$mode" = fallback ]; then
    bash "$router" quiet "$work/net"
    timing=10000,30000,600000,5000
fi
settings=$work/hailpost.ini
printf '[Page]\r\nName=jo@example.com\r\nPath=\r\nFile=ip.html\r\n\r\n[FTP]\r\nServer=%s\r\nUser=jo\r\nPort=2121\r\nTimeout=5\r\n\r\n[Address]\r\nIP=\r\nSource=router\r\n' \
    "$PROVIDER_ADDRESS" >"$settings"
chmod 600 "$settings"
"$bin" --set-password --config "$settings" <"$work/net/ftp.password" >/dev/null 2>&1
ip netns exec "$LAN_NS" env HAILPOST_AUTO_PUBLISH_TIMING=$timing "$bin" --watch --config "$settings" \
    2>"$work/watch.log" &
watch_pid=$!
page=$work/net/ftp/ip.html
wait_for() {  # ADDRESS SECONDS
    local end=$((SECONDS + $2))
    while [ $SECONDS -le $end ]; do
        [ -f "$page" ] && grep -q "$1" "$page" && return 0
        sleep 0.01
    done
    return 1
}
wait_for "$OUTSIDE_ADDRESS" 30 || { echo "no first page" >&2; exit 1; }
start=$(date +%s%N)
bash "$router" outside "$work/net" 11.0.7.9
wait_for 11.0.7.9 60 || { echo "the change was not published within 60 s" >&2; exit 1; }
echo "LATENCY_MS $((($(date +%s%N) - start) / 1000000))"
