# Shared by the start and stop scripts of the test FTP servers (sourced, not run).
# State folder layout (one per fixture):
#   server.env  host, port, user and root of the running server, one "key=value" a line
#   password    the account's password (mode 600; generated at each start, never printed)
#   root/       the folder the account sees after login (pyftpdlib; vsftpd serves a folder under
#               /tmp instead, named in "served")
#   pid         the server's process id
#   log         the server's own log and start-up errors
#   account     vsftpd only: the OS account created for this run, deleted when it stops
#   served      vsftpd only: the folder under /tmp that holds the served root, removed when it stops
#   tls/        TLS servers only: the test CA and the server's certificate and key (make_certs.sh),
#               made at each start, removed when it stops
#   skipped     why this server was not started (no server.env then); tests skip with it

# Waits until host:port accepts connections (up to about 10 s); fails otherwise.
wait_for_port() {
    /usr/bin/python3 - "$1" "$2" <<'PY'
import socket, sys, time
host, port = sys.argv[1], int(sys.argv[2])
for _ in range(200):
    try:
        socket.create_connection((host, port), timeout=1).close()
        sys.exit(0)
    except OSError:
        time.sleep(0.05)
sys.exit(1)
PY
}

# Stops the process named in $1/pid when it is still the one we started (its command line names
# our state folder), then removes the pid file.
stop_pid_in() {
    state=$1
    [ -f "$state/pid" ] || return 0
    pid=$(cat "$state/pid")
    if [ -n "$pid" ] && [ -r "/proc/$pid/cmdline" ] &&
        tr '\0' ' ' <"/proc/$pid/cmdline" | grep -q -- "$state"; then
        kill "$pid" 2>/dev/null || true
        for _ in $(seq 1 100); do
            [ -d "/proc/$pid" ] || break
            sleep 0.05
        done
        [ -d "/proc/$pid" ] && kill -9 "$pid" 2>/dev/null || true
    fi
    rm -f "$state/pid"
}

# Deletes the OS account named in $1/account (vsftpd's), provided its home is still the served
# folder of this state folder: a same-named account that some other run took over since is not
# ours to delete. userdel refuses while a process of the account runs (a vsftpd session that is
# still closing), so it is tried for a few seconds; should it still refuse, the account is left
# without a usable password ("!" as its hash), so nothing can log in with it.
remove_account_in() {
    state=$1
    [ -f "$state/account" ] || return 0
    account=$(cat "$state/account")
    served=$(cat "$state/served" 2>/dev/null || true)
    if [ -n "$account" ] && [ "$(id -u)" -eq 0 ] && id "$account" >/dev/null 2>&1 &&
        [ -n "$served" ] && [ "$(getent passwd "$account" | cut -d: -f6)" = "$served/root" ]; then
        removed=no
        for _ in $(seq 1 50); do
            if userdel "$account" 2>/dev/null; then
                removed=yes
                break
            fi
            sleep 0.1
        done
        if [ "$removed" = no ]; then
            printf '%s:!\n' "$account" | chpasswd -e
            echo "account $account still in use: left locked (no password), not deleted" >&2
        fi
    fi
    rm -f "$state/account"
}

# Removes the served folder named in $1/served (only ever one that start_vsftpd.sh made).
remove_served_in() {
    state=$1
    [ -f "$state/served" ] || return 0
    served=$(cat "$state/served")
    case "$served" in /tmp/hailpost-ftp-*) rm -rf "$served" ;; esac
    rm -f "$state/served"
}

# Everything a start left: the server (by its pid), its account, its served folder, server.env,
# the password and the certificates with their keys.
stop_server_in() {
    stop_pid_in "$1"
    remove_account_in "$1"
    remove_served_in "$1"
    rm -f "$1/server.env" "$1/password"
    rm -rf "$1/tls"
}

# Checks the start scripts' optional last argument: "" (plain FTP) or "tls" (explicit FTPS,
# AUTH TLS); exits 1 on anything else.
check_tls_arg() {
    case "$1" in
        "" | tls) ;;
        *) echo "unknown argument '$1': the only option is tls" >&2; exit 1 ;;
    esac
}

# A fresh random password of 20 letters and digits.
new_password() {
    tr -dc 'A-Za-z0-9' </dev/urandom | head -c 20
}

# After a server was started in the background with its pid in $state/pid: waits for it to
# accept connections, then writes server.env (with a ca= line naming the CA file to trust when CA
# is given: a TLS server). On failure shows its log, undoes the start (server, account, served
# folder, certificates) and exits 1.
# Usage: announce_server NAME STATE ADDRESS PORT USER ROOT [CA]
announce_server() {
    name=$1 state=$2 address=$3 port=$4 user=$5 root=$6 ca=${7:-}
    if ! wait_for_port "$address" "$port"; then
        echo "$name did not start on $address:$port:" >&2
        cat "$state/log" >&2
        stop_server_in "$state"
        exit 1
    fi
    {
        printf 'host=%s\nport=%s\nuser=%s\nroot=%s\n' "$address" "$port" "$user" "$root"
        [ -z "$ca" ] || printf 'ca=%s\n' "$ca"
    } >"$state/server.env.new"
    mv "$state/server.env.new" "$state/server.env"
    echo "$name listening on $address:$port (pid $(cat "$state/pid")), root $root${ca:+, TLS}"
}
