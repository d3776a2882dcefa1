#!/bin/sh
# Starts nginx as the tests' web server: start_web.sh STATE_DIR [FTP_STATE_DIR]
# One process (no master, no workers, in the foreground), stopped by stop_server.sh through its
# process id; runs as any user and enables no system service. Everything it writes (config, pid,
# log, temp folders, certificates) stays in STATE_DIR. Listens on loopback only, at free ports
# chosen at the start and named in server.env:
#   port=   plain HTTP on 127.0.0.1 and on [::1], the two answering /ip.txt differently
#   tls=    HTTPS on 127.0.0.1 with a certificate of the test CA (ca= names the CA's file)
#   other=  HTTPS on 127.0.0.1 with a self-signed certificate nobody trusts
# What it serves (the same on every port but where said):
#   /ip.txt    text/plain with an IPv4 and an IPv6 address: 203.0.113.45 and 2001:db8:4::4 on
#              127.0.0.1, 198.51.100.66 and 2001:db8:6::6 on [::1]
#   /ip.html   an HTML page stating 198.51.100.23 (the first address in it)
#   /moved     a redirect to /ip.txt;  /twice: to /moved
#   /loop      a redirect to itself (never ends)
#   /to-http   on the tls port: a redirect to plain http://127.0.0.1:PORT/ip.txt
#   /via-https on the plain port: a redirect to the tls port's /to-http
#   /big.txt   80 KiB of text starting with an address
#   /mapped.txt      an IPv4-mapped address (::ffff:203.0.113.45) before 2001:db8:4::4
#   /mapped-only.txt the IPv4-mapped address alone
#   /site/     the FTP server's served folder (root= of FTP_STATE_DIR/server.env), never cached
#   /stale/    any name in it gives the same old page, as a cache that keeps an old copy would
#   /private/ip.txt, /private/site/  on the plain port of 127.0.0.1: /ip.txt and /site/ behind a
#              basic-auth login, user= of server.env and the password in STATE/password (random, as a
#              router's status page has one, written into the URLs of tests)
# Needs nginx (Debian package nginx-light) and openssl.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
state=$1 ftp_state=${2:-}
address=127.0.0.1
if [ ! -x /usr/sbin/nginx ]; then
    echo "start_web.sh needs nginx (Debian package nginx-light; make deps)" >&2
    exit 1
fi
mkdir -p "$state"
state=$(cd "$state" && pwd)
stop_server_in "$state"
rm -rf "$state/temp" "$state/pages"
: >"$state/log"
trap '[ -f "$state/server.env" ] || stop_server_in "$state"' EXIT

sh "$here/make_certs.sh" "$state/tls"
# A certificate for 127.0.0.1 that no CA of the tests signed.
mkdir -p "$state/tls/other"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
    -subj "/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1" \
    -keyout "$state/tls/other/server.key" -out "$state/tls/other/server.pem" 2>/dev/null
chmod 600 "$state/tls/other/server.key"

mkdir -p "$state/pages/v4" "$state/pages/v6" "$state/temp"
# The login of /private/: the password kept for the tests in a file of its own (as the FTP and
# SSH servers keep theirs), the server given only its hash; neither is ever printed.
user=hpuser
password=pw-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')
(umask 077 && printf '%s\n' "$password" >"$state/password")
hash=$(printf '%s\n' "$password" | openssl passwd -apr1 -stdin)
(umask 077 && printf '%s:%s\n' "$user" "$hash" >"$state/htpasswd")
printf 'Your address: 203.0.113.45 (IPv6: 2001:db8:4::4)\n' >"$state/pages/v4/ip.txt"
printf 'Your address: 198.51.100.66 (IPv6: 2001:db8:6::6)\n' >"$state/pages/v6/ip.txt"
# An IPv4-mapped address first, before the IPv6 one; and one alone.
printf 'Your address: ::ffff:203.0.113.45 (IPv6: 2001:db8:4::4)\n' >"$state/pages/mapped.txt"
printf '::ffff:203.0.113.45\n' >"$state/pages/mapped-only.txt"
cat >"$state/pages/ip.html" <<'HTML'
<!DOCTYPE html>
<html><head><title>What is my IP, version 2.0.1</title></head>
<body><h1>Current IP Address: 198.51.100.23</h1><p>Seen via 10.0.0.1</p></body></html>
HTML
{
    printf '192.0.2.1\n'
    head -c 81920 /dev/zero | tr '\0' 'x'
} >"$state/pages/big.txt"
printf '<html><body>An old copy of the page</body></html>\n' >"$state/pages/stale.htm"
# The FTP server's served folder, when that server runs.
site=
if [ -n "$ftp_state" ] && [ -f "$ftp_state/server.env" ]; then
    site=$(sed -n 's/^root=//p' "$ftp_state/server.env")
fi
[ -n "$site" ] || { site=$state/pages/nosite && mkdir -p "$site"; }

# Three ports, all different, the plain one free on [::1] too.
ports=""
for _ in 1 2 3; do
    while :; do
        port=0
        choose_port tcp
        case " $ports " in *" $port "*) continue ;; esac
        [ -n "$ports" ] || /usr/bin/python3 -c '
import socket, sys
s = socket.socket(socket.AF_INET6)
try:
    s.bind(("::1", int(sys.argv[1])))
except OSError:
    sys.exit(1)' "$port" || continue
        break
    done
    ports="$ports $port"
done
set -- $ports
http=$1 tls=$2 other=$3

common="default_type text/plain;
        add_header Cache-Control no-store always;
        location = /moved { return 302 /ip.txt; }
        location = /twice { return 302 /moved; }
        location = /loop { return 302 /loop; }
        location = /ip.html { default_type text/html; }
        location /site/ { alias $site/; }
        location /stale/ { default_type text/html; try_files /stale.htm =404; }"
cat >"$state/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $state/nginx.pid;
error_log $state/log warn;
events { worker_connections 64; }
http {
    access_log off;
    client_body_temp_path $state/temp/body;
    proxy_temp_path $state/temp/proxy;
    fastcgi_temp_path $state/temp/fastcgi;
    uwsgi_temp_path $state/temp/uwsgi;
    scgi_temp_path $state/temp/scgi;
    server {
        listen $address:$http;
        root $state/pages;
        location = /ip.txt { root $state/pages/v4; }
        location = /via-https { return 302 https://$address:$tls/to-http; }
        location = /private/ip.txt {
            auth_basic "Hailpost tests";
            auth_basic_user_file $state/htpasswd;
            alias $state/pages/v4/ip.txt;
        }
        location /private/site/ {
            auth_basic "Hailpost tests";
            auth_basic_user_file $state/htpasswd;
            alias $site/;
        }
        $common
    }
    server {
        listen [::1]:$http ipv6only=on;
        root $state/pages;
        location = /ip.txt { root $state/pages/v6; }
        $common
    }
    server {
        listen $address:$tls ssl;
        ssl_certificate $state/tls/server.pem;
        ssl_certificate_key $state/tls/server.key;
        root $state/pages;
        location = /ip.txt { root $state/pages/v4; }
        location = /to-http { return 302 http://$address:$http/ip.txt; }
        $common
    }
    server {
        listen $address:$other ssl;
        ssl_certificate $state/tls/other/server.pem;
        ssl_certificate_key $state/tls/other/server.key;
        root $state/pages;
        location = /ip.txt { root $state/pages/v4; }
    }
}
CONF

/usr/sbin/nginx -p "$state/" -c "$state/nginx.conf" -e "$state/log" </dev/null >>"$state/log" 2>&1 9<&- &
echo $! >"$state/pid"
for p in $tls $other; do
    if ! wait_for_port "$address" "$p"; then
        echo "nginx did not start on $address:$p:" >&2
        cat "$state/log" >&2
        exit 1
    fi
done
if ! wait_for_port ::1 "$http"; then
    echo "nginx did not start on [::1]:$http:" >&2
    cat "$state/log" >&2
    exit 1
fi
announce_server nginx "$state" "$address" "$http" "$user" "$site" "$state/tls/ca.pem"
printf 'tls=%s\nother=%s\n' "$tls" "$other" >>"$state/server.env"
release_port_lock
