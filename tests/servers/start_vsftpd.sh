#!/bin/sh
# Starts vsftpd for the tests: start_vsftpd.sh STATE_DIR ADDRESS PORT PASV_MIN PASV_MAX USER [tls]
# Listens on ADDRESS:PORT only (a loopback address), passive ports PASV_MIN..PASV_MAX, one local
# account USER (created for this run, shell from /etc/shells, password hashed with SHA-512 so that
# each login is quick) whose writable folder is a fresh folder under /tmp that this script owns
# (its path is the root= line of server.env). Active mode is allowed; the server connects from an
# unprivileged port. stop_server.sh STATE_DIR stops the server, deletes the account and removes
# the served folder. PORT 0, passive ports 0 0 and a USER ending in "*" are chosen at the start
# (read_start_args in common.sh); server.env names what was chosen.
# With "tls": explicit FTPS (AUTH TLS) and nothing else. make_certs.sh makes a test CA and the
# server's certificate in STATE_DIR/tls (server.env's ca= line names the CA); logins and data
# connections must be protected (PROT P), and every data connection must resume the control
# connection's TLS session (require_ssl_reuse).
# Needs root (vsftpd logs local users in through PAM); without root it writes the reason to
# STATE_DIR/skipped and exits 77, which CTest reports as a skip.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
read_start_args "$@"
rm -f "$state/server.env" "$state/skipped"
if [ "$(id -u)" -ne 0 ]; then
    # No server: the tests that need this one skip with this reason (tests/support/RealFtpServer.h).
    echo "vsftpd needs root: its local-user logins go through PAM" | tee "$state/skipped"
    exit 77
fi
# Whatever an earlier run left behind (server, account, served folder) goes first.
sh "$here/stop_server.sh" "$state"
# A start that fails on the way (set -e) undoes what it made: the account with its password, the
# served folder, the certificates. A started server has written server.env.
trap '[ -f "$state/server.env" ] || stop_server_in "$state"' EXIT
# The certificates come before the account, so that most failures come before it exists.
[ "$tls" != tls ] || sh "$here/make_certs.sh" "$state/tls"
rm -rf "$state/root" "$state/empty"

# The served folder: under /tmp (or HAILPOST_SERVE_DIR: the benchmark serves from memory, /dev/shm),
# so that the account reaches it without any folder above the build tree being opened to it. Only
# its owner (root) may list the outer folder (mode 711); the account owns root/ inside it.
serve=$(mktemp -d "${HAILPOST_SERVE_DIR:-/tmp}"/hailpost-ftp-"$user".XXXXXX)
echo "$serve" >"$state/served"
chmod 711 "$serve"
mkdir "$serve/root" "$serve/empty"
chmod 755 "$serve/root" "$serve/empty"

# The OS account, for this run only: stop_server.sh deletes it. An account of that name left by
# a run that was killed before its cleanup is taken over (its home and password replaced).
shell=/bin/sh
grep -qx "$shell" /etc/shells || shell=$(grep '^/' /etc/shells | head -n 1)
if id "$user" >/dev/null 2>&1; then
    usermod --home "$serve/root" --shell "$shell" "$user"
else
    useradd --no-create-home --home-dir "$serve/root" --shell "$shell" "$user"
fi
echo "$user" >"$state/account"
password=$(new_password)
(umask 077 && printf '%s' "$password" >"$state/password")
printf '%s:%s\n' "$user" "$password" | chpasswd -c SHA512
chown "$user" "$serve/root"

choose_port tcp
conf=$state/vsftpd.conf
# One instance per family: listen= for an IPv4 address, listen_ipv6= for ::1.
case "$address" in
    *:*) listen="listen=NO
listen_ipv6=YES
listen_address6=$address" ;;
    *) listen="listen=YES
listen_ipv6=NO
listen_address=$address" ;;
esac
cat >"$conf" <<CONF
$listen
listen_port=$port
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=022
local_root=$serve/root
chroot_local_user=NO
userlist_enable=NO
pam_service_name=vsftpd
secure_chroot_dir=$serve/empty
seccomp_sandbox=NO
pasv_enable=YES
pasv_min_port=$pasv_min
pasv_max_port=$pasv_max
port_enable=YES
connect_from_port_20=NO
dirmessage_enable=NO
use_localtime=YES
xferlog_enable=NO
vsftpd_log_file=$state/log
max_clients=0
max_per_ip=0
ftpd_banner=Hailpost test server
CONF
ca=
if [ "$tls" = tls ]; then
    ca=$state/tls/ca.pem
    # This vsftpd (3.0.3) has no per-version switches beyond ssl_sslv2, ssl_sslv3 and ssl_tlsv1
    # (TLS 1.0); it takes OpenSSL's range above those, TLS 1.2 and 1.3 here (OpenSSL 3 refuses
    # TLS 1.1 at its default security level). Its built-in cipher list holds one RSA-only
    # suite, which an EC key cannot use, hence HIGH. rsa_cert_file and rsa_private_key_file take
    # any key type OpenSSL loads, the EC key too.
    cat >>"$conf" <<CONF
ssl_enable=YES
ssl_sslv2=NO
ssl_sslv3=NO
ssl_tlsv1=NO
ssl_ciphers=HIGH
rsa_cert_file=$state/tls/server.pem
rsa_private_key_file=$state/tls/server.key
ssl_request_cert=NO
allow_anon_ssl=NO
force_local_logins_ssl=YES
force_local_data_ssl=YES
require_ssl_reuse=YES
CONF
fi
# vsftpd refuses a config file that the user running it does not own.
chown "$(id -u)" "$conf"
chmod 600 "$conf"

# vsftpd writes its start-up errors to file descriptor 0.
/usr/sbin/vsftpd "$conf" 0>>"$state/log" >>"$state/log" 2>&1 9<&- &
echo $! >"$state/pid"
announce_server vsftpd "$state" "$address" "$port" "$user" "$serve/root" "$ca"
release_port_lock
