#!/bin/sh
# Starts Debian's exim as the tests' mail server: start_exim.sh STATE_DIR
# One daemon in the foreground (-bdf), its own config, spool, logs and mail in STATE_DIR, stopped
# by stop_server.sh through its process id; the package's own service stays as it is (disabled).
# Listens on 127.0.0.1 only, at a free port chosen under the lock of the test servers' starts.
# SMTP with STARTTLS (a certificate of a test CA made at the start, make_certs.sh) and AUTH PLAIN
# and LOGIN, offered only after STARTTLS, for the account of server.env's user= and the password
# in STATE/password (random at each start, never printed). Every mail it takes, to any recipient,
# is delivered into the maildir STATE/mail (new/ holds one file per mail and recipient, its
# Envelope-to: line naming the recipient).
# server.env: host=, port=, user=, root= (the maildir), ca= (the CA's file to trust).
# Needs root (exim gives up its privileges to the Debian-exim user for the spool and the
# delivery); without root it starts nothing, writes why to STATE/skipped and exits 77.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
state=$1
address=127.0.0.1
port=0
mkdir -p "$state"
state=$(cd "$state" && pwd)
stop_server_in "$state"
rm -f "$state/skipped"
if [ "$(id -u)" -ne 0 ]; then
    echo "the test mail server (exim) needs root" >"$state/skipped"
    exit 77
fi
if [ ! -x /usr/sbin/exim4 ] || ! id Debian-exim >/dev/null 2>&1; then
    echo "start_exim.sh needs exim (Debian package exim4-daemon-light; make deps)" >&2
    exit 1
fi
rm -rf "$state/spool" "$state/mail" "$state/logs"
: >"$state/log"
trap '[ -f "$state/server.env" ] || stop_server_in "$state"' EXIT

sh "$here/make_certs.sh" "$state/tls"
user=hpmail
(umask 077 && new_password >"$state/password")
mkdir -p "$state/spool" "$state/mail" "$state/logs"
chown Debian-exim:Debian-exim "$state/spool" "$state/mail" "$state/logs" "$state/password" \
    "$state/tls/server.key" "$state/tls/server.pem"
chmod 700 "$state/spool" "$state/logs"
chmod 755 "$state/mail"

choose_port tcp
cat >"$state/exim.conf" <<CONF
primary_hostname = localhost
exim_user = Debian-exim
exim_group = Debian-exim
never_users = root
spool_directory = $state/spool
log_file_path = $state/logs/%slog
pid_file_path = $state/exim.pid
local_interfaces = <; $address
daemon_smtp_ports = $port
host_lookup = !*
rfc1413_hosts = !*
tls_advertise_hosts = *
tls_certificate = $state/tls/server.pem
tls_privatekey = $state/tls/server.key
auth_advertise_hosts = \${if eq{\$tls_in_cipher}{}{}{*}}
acl_smtp_rcpt = acl_rcpt
acl_smtp_data = acl_data

begin acl
acl_rcpt:
  deny    message = log in first
          !authenticated = *
  accept
acl_data:
  accept

begin routers
everything:
  driver = accept
  transport = to_maildir

begin transports
to_maildir:
  driver = appendfile
  directory = $state/mail
  maildir_format
  create_directory
  user = Debian-exim
  group = Debian-exim
  mode = 0644
  envelope_to_add

begin authenticators
plain:
  driver = plaintext
  public_name = PLAIN
  server_prompts = :
  server_condition = \${if and {{eq{\$auth2}{$user}}{eq{\$auth3}{\${readfile{$state/password}{}}}}}}
  server_set_id = \$auth2
login:
  driver = plaintext
  public_name = LOGIN
  server_prompts = Username:: : Password::
  server_condition = \${if and {{eq{\$auth1}{$user}}{eq{\$auth2}{\${readfile{$state/password}{}}}}}}
  server_set_id = \$auth1
CONF
/usr/sbin/exim4 -C "$state/exim.conf" -bdf -oX "$port" </dev/null >>"$state/log" 2>&1 9<&- &
echo $! >"$state/pid"
announce_server exim "$state" "$address" "$port" "$user" "$state/mail" "$state/tls/ca.pem"
release_port_lock
