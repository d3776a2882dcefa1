#!/bin/sh
# Starts Apache's httpd with mod_dav as the tests' WebDAV server: start_webdav.sh STATE_DIR
# Its own instance (its own config, pid, log, lock database and certificates, all in STATE_DIR),
# stopped by stop_server.sh through its process id; enables no system service. Listens on
# 127.0.0.1 only, at free ports chosen at the start and named in server.env:
#   port=   HTTPS with a certificate of the test CA (ca= names the CA's file)
#   plain=  plain HTTP, the same folders
#   other=  HTTPS with a self-signed certificate nobody trusts
# One account (user= of server.env, the password in STATE/password: random, never printed) for
# every folder; root= is the folder on disk that the URL path / serves:
#   /dav/      WebDAV with basic authentication
#   /digest/   WebDAV with digest authentication (realm "Hailpost tests")
#   /nomove/   basic authentication; MOVE is not a method there (405)
#   /refused/  basic authentication; MOVE is forbidden there (403)
#   /moved/    a redirect (301) of everything in it to /dav/
# Requests are logged one a line ("METHOD PATH STATUS") in STATE/access.
# Needs apache2-bin and openssl (Debian packages apache2-bin, openssl).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
state=$1
address=127.0.0.1
modules=/usr/lib/apache2/modules
if [ ! -x /usr/sbin/apache2 ] || [ ! -f "$modules/mod_dav_fs.so" ]; then
    echo "start_webdav.sh needs apache2 with mod_dav (Debian package apache2-bin; make deps)" >&2
    exit 1
fi
mkdir -p "$state"
state=$(cd "$state" && pwd)
stop_server_in "$state"
rm -rf "$state/root" "$state/run" "$state/access"
: >"$state/log"
trap '[ -f "$state/server.env" ] || stop_server_in "$state"' EXIT

sh "$here/make_certs.sh" "$state/tls"
mkdir -p "$state/tls/other"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
    -subj "/CN=127.0.0.1" -addext "subjectAltName=IP:127.0.0.1" \
    -keyout "$state/tls/other/server.key" -out "$state/tls/other/server.pem" 2>/dev/null
chmod 600 "$state/tls/other/server.key"

user=hpdav
realm="Hailpost tests"
password=pw-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')
(umask 077 && printf '%s' "$password" >"$state/password")
# The server gets only the password's hashes: apr1 for basic, HA1 for digest.
hash=$(printf '%s\n' "$password" | openssl passwd -apr1 -stdin)
ha1=$(printf '%s:%s:%s' "$user" "$realm" "$password" | openssl dgst -md5 -r | cut -d' ' -f1)
unset password
mkdir -p "$state/run" "$state/root/dav" "$state/root/digest" "$state/root/nomove" \
    "$state/root/refused"
(umask 077 && printf '%s:%s\n' "$user" "$hash" >"$state/htpasswd" &&
    printf '%s:%s:%s\n' "$user" "$realm" "$ha1" >"$state/htdigest")
# Run by root, the server's children are nobody's: they write the served folders and the lock
# database, and read the password files.
run_as=""
if [ "$(id -u)" -eq 0 ]; then
    run_as="User nobody
Group nogroup"
    chown -R nobody:nogroup "$state/root" "$state/run"
    chown nobody:nogroup "$state/htpasswd" "$state/htdigest"
fi

ports=""
for _ in 1 2 3; do
    while :; do
        port=0
        choose_port tcp
        case " $ports " in *" $port "*) continue ;; esac
        break
    done
    ports="$ports $port"
done
set -- $ports
tls=$1 plain=$2 other=$3

cat >"$state/apache.conf" <<CONF
ServerRoot "$state"
ServerName localhost
$run_as
LoadModule mpm_event_module $modules/mod_mpm_event.so
LoadModule authn_core_module $modules/mod_authn_core.so
LoadModule authn_file_module $modules/mod_authn_file.so
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule authz_user_module $modules/mod_authz_user.so
LoadModule auth_basic_module $modules/mod_auth_basic.so
LoadModule auth_digest_module $modules/mod_auth_digest.so
LoadModule allowmethods_module $modules/mod_allowmethods.so
LoadModule alias_module $modules/mod_alias.so
LoadModule dav_module $modules/mod_dav.so
LoadModule dav_fs_module $modules/mod_dav_fs.so
LoadModule socache_shmcb_module $modules/mod_socache_shmcb.so
LoadModule ssl_module $modules/mod_ssl.so
PidFile "$state/run/httpd.pid"
DefaultRuntimeDir "$state/run"
Mutex file:$state/run default
ErrorLog "$state/log"
LogLevel warn
LogFormat "%m %U %>s" short
CustomLog "$state/access" short
StartServers 1
ServerLimit 1
ThreadsPerChild 16
MaxRequestWorkers 16
Timeout 30
DAVLockDB "$state/run/davlock"
SSLSessionCache "shmcb:$state/run/ssl_cache(65536)"
Listen $address:$tls
Listen $address:$plain
Listen $address:$other
DocumentRoot "$state/root"
<Directory />
    Require all denied
    AllowOverride None
</Directory>
<Directory "$state/root">
    Dav On
    AuthType Basic
    AuthName "$realm"
    AuthBasicProvider file
    AuthUserFile "$state/htpasswd"
    Require valid-user
</Directory>
<Directory "$state/root/digest">
    AuthType Digest
    AuthName "$realm"
    AuthDigestProvider file
    AuthUserFile "$state/htdigest"
    Require valid-user
</Directory>
<Directory "$state/root/nomove">
    AllowMethods GET HEAD PUT DELETE OPTIONS PROPFIND
</Directory>
<Directory "$state/root/refused">
    <RequireAll>
        Require valid-user
        Require not method MOVE
    </RequireAll>
</Directory>
Redirect 301 /moved/ /dav/
<VirtualHost $address:$tls>
    SSLEngine on
    SSLCertificateFile "$state/tls/server.pem"
    SSLCertificateKeyFile "$state/tls/server.key"
</VirtualHost>
<VirtualHost $address:$other>
    SSLEngine on
    SSLCertificateFile "$state/tls/other/server.pem"
    SSLCertificateKeyFile "$state/tls/other/server.key"
</VirtualHost>
CONF

# In the foreground: one parent, whose process id stop_server.sh stops.
/usr/sbin/apache2 -d "$state" -f "$state/apache.conf" -DFOREGROUND </dev/null >>"$state/log" 2>&1 9<&- &
echo $! >"$state/pid"
for p in $plain $other; do
    if ! wait_for_port "$address" "$p"; then
        echo "apache2 did not start on $address:$p:" >&2
        cat "$state/log" >&2
        exit 1
    fi
done
announce_server apache2 "$state" "$address" "$tls" "$user" "$state/root" "$state/tls/ca.pem"
printf 'plain=%s\nother=%s\n' "$plain" "$other" >>"$state/server.env"
release_port_lock
