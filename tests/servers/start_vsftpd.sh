#!/bin/sh
# Starts vsftpd for the tests: start_vsftpd.sh STATE_DIR ADDRESS PORT PASV_MIN PASV_MAX USER
# Listens on ADDRESS:PORT only (a loopback address), passive ports PASV_MIN..PASV_MAX, one local
# account USER (created when missing, shell from /etc/shells, password hashed with SHA-512 so that
# each login is quick) whose writable folder is STATE_DIR/root. Active mode is allowed; the server
# connects from an unprivileged port. Needs root (vsftpd logs local users in through PAM).
set -eu
state=$1 address=$2 port=$3 pasv_min=$4 pasv_max=$5 user=$6
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"

case "$address" in 127.*) ;; *) echo "refusing to listen on $address: loopback only" >&2; exit 1 ;; esac
if [ "$(id -u)" -ne 0 ]; then
    echo "start_vsftpd.sh needs root (local-user logins go through PAM)" >&2
    exit 1
fi

mkdir -p "$state"
state=$(cd "$state" && pwd)
stop_pid_in "$state"
rm -rf "$state/root" "$state/empty"
mkdir -p "$state/root" "$state/empty"
chmod 755 "$state/empty"

# The OS account: created once, its password replaced at every start.
shell=/bin/sh
grep -qx "$shell" /etc/shells || shell=$(grep '^/' /etc/shells | head -n 1)
if ! id "$user" >/dev/null 2>&1; then
    useradd --no-create-home --home-dir "$state/root" --shell "$shell" "$user"
fi
usermod --home "$state/root" --shell "$shell" "$user" 2>/dev/null || true
password=$(new_password)
(umask 077 && printf '%s' "$password" >"$state/password")
printf '%s:%s\n' "$user" "$password" | chpasswd -c SHA512
chown "$user" "$state/root"
# vsftpd walks into the folder as the user: every folder above it must be searchable.
d=$state
while [ "$d" != / ]; do
    chmod o+x "$d" 2>/dev/null || true
    d=$(dirname "$d")
done

conf=$state/vsftpd.conf
cat >"$conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=$address
listen_port=$port
background=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=022
local_root=$state/root
chroot_local_user=NO
userlist_enable=NO
pam_service_name=vsftpd
secure_chroot_dir=$state/empty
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
# vsftpd refuses a config file that the user running it does not own.
chown "$(id -u)" "$conf"
chmod 600 "$conf"

# vsftpd writes its start-up errors to file descriptor 0.
/usr/sbin/vsftpd "$conf" 0>>"$state/log" >>"$state/log" 2>&1 &
echo $! >"$state/pid"
announce_server vsftpd "$state" "$address" "$port" "$user"
