#!/bin/sh
# Makes the certificates of the FTPS test servers: make_certs.sh DIR
# Writes, in DIR (created if missing, emptied of earlier certificates):
#   ca.pem, ca.key          a test CA, made for this run only (the tests trust nothing else)
#   server.pem, server.key  the server's certificate, signed by that CA, for CN localhost with
#                           subjectAltName IP:127.0.0.1, IP:127.0.0.2, IP:::1, DNS:localhost
# Both valid from a day ago (a clock a little behind still accepts them) for 30 days. EC P-256
# keys: quick to make and to handshake with. Key files are mode 600. Needs the openssl program
# (Debian package openssl); nothing here is ever committed, each start of a TLS server makes a
# fresh set and stop_server.sh removes it.
set -eu
dir=$1
command -v openssl >/dev/null 2>&1 || {
    echo "make_certs.sh needs the openssl program (Debian package openssl; make deps)" >&2
    exit 1
}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
rm -f "$dir/ca.pem" "$dir/ca.key" "$dir/server.pem" "$dir/server.key"

# openssl ca is the one openssl 3.0 command that sets a start date other than now; it keeps its
# database, requests and config in a scratch folder removed at the end.
work=$(mktemp -d "$dir/.work.XXXXXX")
trap 'rm -rf "$work"' EXIT
: >"$work/index.txt"
cat >"$work/ca.cnf" <<CNF
[ca]
default_ca = test_ca

[test_ca]
database = $work/index.txt
new_certs_dir = $work
rand_serial = yes
default_md = sha256
policy = any_name
unique_subject = no
email_in_dn = no
copy_extensions = none

[any_name]
commonName = supplied

[req]
distinguished_name = req_name
prompt = no

[req_name]
CN = unused

[v3_ca]
basicConstraints = critical, CA:true, pathlen:0
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash

[v3_server]
basicConstraints = critical, CA:false
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1, IP:127.0.0.2, IP:::1, DNS:localhost
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid, issuer
CNF

start=$(date -u -d '1 day ago' +%y%m%d%H%M%SZ)
end=$(date -u -d '29 days' +%y%m%d%H%M%SZ)

(
    umask 077
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$dir/ca.key"
    openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$dir/server.key"
)
openssl req -new -config "$work/ca.cnf" -key "$dir/ca.key" -subj "/CN=Hailpost test CA" \
    -out "$work/ca.csr"
openssl ca -batch -notext -config "$work/ca.cnf" -selfsign -keyfile "$dir/ca.key" \
    -in "$work/ca.csr" -extensions v3_ca -startdate "$start" -enddate "$end" \
    -out "$dir/ca.pem" 2>"$work/log" || { cat "$work/log" >&2; exit 1; }
openssl req -new -config "$work/ca.cnf" -key "$dir/server.key" -subj "/CN=localhost" \
    -out "$work/server.csr"
openssl ca -batch -notext -config "$work/ca.cnf" -cert "$dir/ca.pem" -keyfile "$dir/ca.key" \
    -in "$work/server.csr" -extensions v3_server -startdate "$start" -enddate "$end" \
    -out "$dir/server.pem" 2>"$work/log" || { cat "$work/log" >&2; exit 1; }
chmod 600 "$dir/ca.key" "$dir/server.key"
chmod 644 "$dir/ca.pem" "$dir/server.pem"
