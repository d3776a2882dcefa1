#!/bin/sh
# Installs the Debian packages that the program needs, by purpose:
#   sh cmake/install-deps.sh [run|all] [--always]
# run: building and running the program (make run, make deps); all (the default): also the tests,
# the benchmarks and the Debian package (test servers, virtual display, sanitizer runtime,
# desktop-file and package checkers). Does nothing when they are all present (unless --always is
# given); needs root (apt-get) otherwise.
set -eu
always=no
set_name=all
for arg in "$@"; do
    case "$arg" in
        --always) always=yes ;;
        run | all) set_name=$arg ;;
        *) echo "install-deps.sh: unknown argument $arg" >&2; exit 2 ;;
    esac
done
# fonts-dejavu-extra gives the window the condensed face its labels fit in (DejaVu Sans Condensed);
# librsvg2-bin renders the icon when the build is configured; libssl-dev is OpenSSL 3, which the
# FTP client's TLS links; libssh-dev is SFTP's SSH; qtkeychain-qt6-dev keeps the password in the
# desktop's keyring; libcurl4-openssl-dev makes the HTTP(S) requests (an address from a web
# service, the check that the page is online); libsystemd-dev is sd_notify, which tells systemd that
# --watch is ready, what it did last and that it is still alive (Type=notify, WatchdogSec=);
# libkainjow-mustache-dev renders the page's own template ([Page] Template, a header only);
# libnatpmp-dev and libminiupnpc-dev ask the router for its external address (NAT-PMP, UPnP IGD).
RUN_PKGS="cmake make g++ pkg-config qt6-base-dev libgl-dev fonts-dejavu-core fonts-dejavu-extra
librsvg2-bin libssl-dev libssh-dev qtkeychain-qt6-dev libcurl4-openssl-dev libsystemd-dev
libkainjow-mustache-dev libnatpmp-dev libminiupnpc-dev"
# openssl makes the test certificates (the FTPS test servers', the scripted server's);
# python3-openssl is pyftpdlib's TLS; openssh-server is the test SFTP server (sshd) and
# openssh-client its keys, agent and the benchmark's reference (ssh-keygen, ssh-agent, sftp);
# gnome-keyring in a private D-Bus session (dbus) is the keyring the tests use, libsecret-tools
# (secret-tool) looks at its entries; nginx-light is the test web server (HTTP and HTTPS);
# chromium (headless) shows a rendered page as a browser does, jq reads the JSON twin;
# python3-seccomp loads the system call filter of the system unit's sandbox where systemd is not
# the service manager (tests/e2e/unit_seccomp.py); miniupnpd (its nftables build, nftables for its
# rules) is the test router between network namespaces, natpmpc and miniupnpc ask it by hand;
# apache2-bin (mod_dav, mod_ssl, mod_auth_digest; apache2-utils for htpasswd and htdigest) is the
# test WebDAV server; exim4-daemon-light is the test mail server (STARTTLS, AUTH); dunst is the
# test notification daemon and trayer the test system tray; strace records which address lists a
# running --watch asks the kernel for.
TEST_PKGS="clang libclang-rt-14-dev clang-format
libgtest-dev libgmock-dev libbenchmark-dev
nginx-light vsftpd python3 python3-pyftpdlib python3-openssl openssl coturn openssh-server openssh-client
xvfb xauth xdotool x11-utils
openbox iproute2 systemd desktop-file-utils appstream man-db dpkg-dev lintian
dbus gnome-keyring libsecret-tools chromium jq python3-seccomp
miniupnpd miniupnpd-nftables nftables natpmpc miniupnpc apache2-bin apache2-utils exim4-daemon-light
dunst trayer strace"
PKGS=$RUN_PKGS
[ "$set_name" = all ] && PKGS="$RUN_PKGS $TEST_PKGS"
# The installations of coturn, vsftpd, nginx, exim4 and miniupnpd enable their system services (and start them where
# a service manager runs): a TURN server, an FTP server with local logins and a web server, on
# every address (and a mail server, a UPnP router), which the tests neither want nor may leave running. The tests start their own, on
# loopback only (tests/servers/), so these services are stopped and disabled. Disabling is what
# keeps them from starting at boot: no such package ships a socket or another unit that would pull
# its service in, systemctl disable also turns the SysV links in /etc/rc?.d into K links, and a package upgrade
# leaves a disabled unit disabled and stopped (deb-systemd-helper, deb-systemd-invoke). They are
# not masked, so that someone who does want one as a service can still start it by hand; only
# when a service still reports itself enabled after disabling (enabled by some other means than
# its own [Install] section) is it masked. Without systemd, coturn's init script starts nothing
# unless /etc/default/coturn enables it, which the package leaves off.
quiet_services() {
    [ "$(id -u)" -eq 0 ] || return 0
    for service in coturn vsftpd nginx exim4 miniupnpd; do
        [ -e "/lib/systemd/system/$service.service" ] || [ -e "/etc/init.d/$service" ] || continue
        if [ -d /run/systemd/system ]; then
            systemctl stop "$service.service" >/dev/null 2>&1 || true
        elif [ -x "/etc/init.d/$service" ]; then
            "/etc/init.d/$service" stop >/dev/null 2>&1 || true
        fi
        command -v systemctl >/dev/null 2>&1 || continue
        if systemctl is-enabled --quiet "$service.service" 2>/dev/null; then
            systemctl disable "$service.service" >/dev/null 2>&1 || true
        fi
        if systemctl is-enabled --quiet "$service.service" 2>/dev/null; then
            systemctl mask "$service.service" >/dev/null 2>&1 || true
        fi
        if systemctl is-enabled --quiet "$service.service" 2>/dev/null; then
            echo "$service.service is still enabled; disable it: systemctl disable $service" >&2
        fi
    done
}

# openssh-server's installation enables and starts its system service, sshd on every address at
# port 22. Where this script installs it, the service is kept from starting during the
# installation (a policy-rc.d that forbids starts, unless the machine has one already) and
# stopped and disabled afterwards, its socket unit too. An sshd that was there before is the
# machine's own (often how it is reached) and is never touched.
quiet_ssh() {
    [ "$(id -u)" -eq 0 ] || return 0
    if [ -d /run/systemd/system ]; then
        systemctl stop ssh.service ssh.socket >/dev/null 2>&1 || true
    elif [ -x /etc/init.d/ssh ]; then
        /etc/init.d/ssh stop >/dev/null 2>&1 || true
    fi
    command -v systemctl >/dev/null 2>&1 || return 0
    for unit in ssh.service ssh.socket; do
        if systemctl is-enabled --quiet "$unit" 2>/dev/null; then
            systemctl disable "$unit" >/dev/null 2>&1 || true
        fi
        if systemctl is-enabled --quiet "$unit" 2>/dev/null; then
            echo "$unit is still enabled; disable it: systemctl disable $unit" >&2
        fi
    done
}

missing=""
for p in $PKGS; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ "$always" = yes ] && missing=$(echo $PKGS)
if [ -z "$missing" ]; then
    quiet_services
    exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
    echo "Missing Debian packages:$missing" >&2
    echo "Run 'sudo make deps' (or install them with apt-get) and try again." >&2
    exit 1
fi
echo "Installing:$missing"
export DEBIAN_FRONTEND=noninteractive
new_sshd=no
case " $missing " in *" openssh-server "*) new_sshd=yes ;; esac
# nginx, exim4 and miniupnpd too are kept from starting while they are installed: they would
# answer on every address until quiet_services stops them.
new_web=no
case " $missing " in *" nginx-light "* | *" exim4-daemon-light "* | *" miniupnpd "*) new_web=yes ;; esac
made_policy=no
if { [ "$new_sshd" = yes ] || [ "$new_web" = yes ]; } && [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
    chmod 755 /usr/sbin/policy-rc.d
    made_policy=yes
fi
apt-get update
# shellcheck disable=SC2086
apt-get install -y --no-install-recommends $missing || status=$?
[ "$made_policy" = no ] || rm -f /usr/sbin/policy-rc.d
[ "${status:-0}" -eq 0 ] || exit "$status"
quiet_services
[ "$new_sshd" = no ] || quiet_ssh
