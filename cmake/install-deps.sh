#!/bin/sh
# Installs the Debian packages that the build, the tests and the benchmarks need.
# Does nothing when they are all present (unless --always is given); needs root (apt-get) otherwise.
set -eu
always=no
[ "${1:-}" = "--always" ] && always=yes
PKGS="cmake make g++ clang libclang-rt-14-dev clang-format pkg-config
qt6-base-dev libgl-dev libgtest-dev libgmock-dev libbenchmark-dev libcurl4-openssl-dev
vsftpd python3 python3-pyftpdlib coturn xvfb xauth xdotool x11-utils openbox fonts-dejavu-core"
# coturn's installation enables its system service (and starts it where a service manager runs):
# a TURN server on every address, which the tests neither want nor may leave running. They start
# their own, on loopback only (tests/servers/start_stun.sh); the service is stopped and disabled.
quiet_coturn_service() {
    [ "$(id -u)" -eq 0 ] || return 0
    [ -e /lib/systemd/system/coturn.service ] || [ -e /etc/init.d/coturn ] || return 0
    if [ -d /run/systemd/system ]; then
        systemctl stop coturn.service >/dev/null 2>&1 || true
    fi
    if command -v systemctl >/dev/null 2>&1 && systemctl is-enabled --quiet coturn.service 2>/dev/null; then
        systemctl disable coturn.service >/dev/null 2>&1 || true
    fi
    # Without systemd, the init script starts nothing unless TURNSERVER_ENABLED=1 is set in
    # /etc/default/coturn, which the package leaves commented out.
}

missing=""
for p in $PKGS; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ "$always" = yes ] && missing=$(echo $PKGS)
if [ -z "$missing" ]; then
    quiet_coturn_service
    exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
    echo "Missing Debian packages:$missing" >&2
    echo "Run 'sudo make deps' (or install them with apt-get) and try again." >&2
    exit 1
fi
echo "Installing:$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update
# shellcheck disable=SC2086
apt-get install -y --no-install-recommends $missing
quiet_coturn_service
