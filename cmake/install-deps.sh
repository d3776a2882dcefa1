#!/bin/sh
# Installs the Debian packages that the build, the tests and the benchmarks need.
# Does nothing when they are all present (unless --always is given); needs root (apt-get) otherwise.
set -eu
always=no
[ "${1:-}" = "--always" ] && always=yes
PKGS="cmake make g++ clang libclang-rt-14-dev clang-format pkg-config
qt6-base-dev libgl-dev libgtest-dev libgmock-dev libbenchmark-dev libcurl4-openssl-dev
vsftpd python3 python3-pyftpdlib xvfb xauth xdotool x11-utils openbox fonts-dejavu-core iproute2"
missing=""
for p in $PKGS; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ "$always" = yes ] && missing=$(echo $PKGS)
[ -z "$missing" ] && exit 0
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
