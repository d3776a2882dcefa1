#!/bin/sh
# Captures the raw LIST output of vsftpd and pyftpdlib for the parser's fixture files.
# Both servers run on 127.0.0.1 only and are stopped by their process ids. Run as root (vsftpd).
#   sh tests/net/listing/capture_fixtures.sh tests/net/listing/fixtures
set -eu
out=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'kill $vs_pid $py_pid 2>/dev/null || true; rm -rf "$work"' EXIT
vs_pid=""
py_pid=""

# The served folder: files of several sizes and ages, a directory, a link, a name with a blank.
root=$work/root
mkdir -p "$root/public_html"
head -c 1234 /dev/zero >"$root/index.htm"
printf 'seven\r\n' >"$root/old.txt"
: >"$root/empty.txt"
printf 'x' >"$root/my file.txt"
truncate -s 3G "$root/big.iso"
ln -s index.htm "$root/link.htm"
touch -d '2026-03-05 09:07 UTC' "$root/index.htm"
touch -d '1998-12-01 12:00 UTC' "$root/old.txt"
touch -d '2001-02-28 12:00 UTC' "$root/big.iso"
touch -d '2026-07-04 18:30 UTC' "$root/public_html" "$root/empty.txt" "$root/my file.txt"
touch -h -d '2026-11-30 23:59 UTC' "$root/link.htm"
chmod -R go-w "$root"

vs_port=$((21000 + $$ % 1000))
py_port=$((22000 + $$ % 1000))
cat >"$work/vsftpd.conf" <<CONF
listen=YES
listen_address=127.0.0.1
listen_port=$vs_port
anonymous_enable=YES
local_enable=NO
write_enable=NO
anon_root=$root
secure_chroot_dir=/var/run/vsftpd/empty
pasv_address=127.0.0.1
pasv_min_port=$((vs_port + 1))
pasv_max_port=$((vs_port + 50))
seccomp_sandbox=NO
CONF
vsftpd "$work/vsftpd.conf" 0>&2 &
vs_pid=$!
/usr/bin/python3 -m pyftpdlib -i 127.0.0.1 -p "$py_port" -d "$root" >/dev/null 2>&1 &
py_pid=$!
sleep 1

fetch() {
    /usr/bin/python3 - "$1" "$2" <<'PY'
import ftplib, sys
ftp = ftplib.FTP()
ftp.connect("127.0.0.1", int(sys.argv[1]), timeout=10)
ftp.login()
data = bytearray()
ftp.retrbinary("LIST", data.extend)
ftp.quit()
open(sys.argv[2], "wb").write(bytes(data))
PY
}
fetch "$vs_port" "$out/vsftpd.txt"
fetch "$py_port" "$out/pyftpdlib.txt"
