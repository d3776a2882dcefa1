#!/bin/sh
# Starts OpenSSH's sshd as an SFTP server for the tests: start_sshd.sh STATE_DIR ADDRESS PORT USER
# Listens on ADDRESS:PORT only (a loopback address: 127.x.y.z, or ::1 for a server that only IPv6
# reaches) with host keys made at this start, for one local account USER (created for this run,
# password hashed with SHA-512) whose home, and the session's start folder, is a fresh folder
# under /tmp that this script owns (root= in server.env). SFTP only (internal-sftp: no shell, no
# forwarding). Logins by password and by the two client keys made at this start: ssh/client_key
# (no passphrase) and ssh/locked_key (with the passphrase in ssh/locked_passphrase, mode 600).
# The log (LogLevel DEBUG1) names every authentication request ("userauth-request for user ..."),
# so a test can show that none came.
# PORT 0 and a USER ending in "*" are chosen at the start (common.sh); server.env names what was
# chosen, with hostkey= (the host key's SHA-256 fingerprint as OpenSSH prints it), client_key=,
# locked_key= and known_hosts= (a known_hosts file naming the server and its key).
# stop_server.sh STATE_DIR stops the server, deletes the account, removes the served folder and
# the keys.
# Needs root (sshd switches to the account); without root it writes the reason to
# STATE_DIR/skipped and exits 77, which CTest reports as a skip.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
[ $# -eq 4 ] || { echo "usage: start_sshd.sh STATE_DIR ADDRESS PORT USER" >&2; exit 2; }
read_start_args "$1" "$2" "$3" 0 0 "$4"
rm -f "$state/server.env" "$state/skipped"
if [ "$(id -u)" -ne 0 ]; then
    echo "sshd needs root: it switches to the test account" | tee "$state/skipped"
    exit 77
fi
if [ ! -x /usr/sbin/sshd ]; then
    echo "sshd is not installed (Debian package openssh-server)" | tee "$state/skipped"
    exit 77
fi
sh "$here/stop_server.sh" "$state"
trap '[ -f "$state/server.env" ] || stop_server_in "$state"' EXIT

keys=$state/ssh
rm -rf "$keys"
mkdir -m 700 "$keys"
ssh-keygen -q -t ed25519 -N '' -C hailpost-test-host -f "$keys/host_ed25519"
ssh-keygen -q -t ed25519 -N '' -C hailpost-test-client -f "$keys/client_key"
(umask 077 && new_password >"$keys/locked_passphrase")
ssh-keygen -q -t ed25519 -N "$(cat "$keys/locked_passphrase")" -C hailpost-test-locked \
    -f "$keys/locked_key"
hostkey=$(ssh-keygen -l -E sha256 -f "$keys/host_ed25519.pub" | cut -d' ' -f2)

# The served folder, as for vsftpd: under /tmp (root's, mode 711), the account's home inside.
serve=$(mktemp -d /tmp/hailpost-ftp-"$user".XXXXXX)
echo "$serve" >"$state/served"
chmod 711 "$serve"
mkdir "$serve/root"
chmod 755 "$serve/root"
cat "$keys/client_key.pub" "$keys/locked_key.pub" >"$serve/authorized_keys"
chmod 644 "$serve/authorized_keys"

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
# sshd wants its privilege separation folder. Made here when missing, under the lock choose_port
# took, with a note inside that a test made it: the stop of whichever test sshd finds no sshd
# running any more removes it again (common.sh), also when another run's sshd outlived this one.
if [ ! -d /run/sshd ]; then
    mkdir -m 755 /run/sshd
    : >/run/sshd/.made-by-hailpost-tests
fi
: >"$state/uses_run_sshd"
# sshd takes an IPv6 address in brackets, and listens on the one family.
case "$address" in
    *:*) listen="[$address]:$port" family=inet6 ;;
    *) listen="$address:$port" family=inet ;;
esac
printf '[%s]:%s %s\n' "$address" "$port" "$(cut -d' ' -f1,2 "$keys/host_ed25519.pub")" \
    >"$keys/known_hosts"
conf=$keys/sshd_config
cat >"$conf" <<CONF
ListenAddress $listen
AddressFamily $family
HostKey $keys/host_ed25519
PidFile none
UsePAM no
PermitRootLogin no
AllowUsers $user
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication yes
AuthorizedKeysFile $serve/authorized_keys
StrictModes no
Subsystem sftp internal-sftp -u 022
ForceCommand internal-sftp -u 022
AllowTcpForwarding no
AllowAgentForwarding no
X11Forwarding no
PermitTTY no
MaxStartups 100
MaxAuthTries 6
LoginGraceTime 30
LogLevel DEBUG1
CONF
chmod 600 "$conf"
/usr/sbin/sshd -D -f "$conf" -E "$state/log" </dev/null >>"$state/log" 2>&1 9<&- &
echo $! >"$state/pid"
announce_server sshd "$state" "$address" "$port" "$user" "$serve/root"
{
    printf 'hostkey=%s\nclient_key=%s\nlocked_key=%s\nknown_hosts=%s\n' "$hostkey" \
        "$keys/client_key" "$keys/locked_key" "$keys/known_hosts"
} >>"$state/server.env"
release_port_lock
