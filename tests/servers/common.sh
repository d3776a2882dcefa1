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
# still closing), so it is tried for a few seconds, then forced; should it still refuse, the
# account is left without a usable password ("!" as its hash), so nothing can log in with it.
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
        # A process of the account that will not go (a finished session's zombie that nothing
        # reaps) keeps userdel refusing; the account is then removed all the same.
        if [ "$removed" = no ] && userdel -f "$account" 2>/dev/null; then
            removed=yes
        fi
        if [ "$removed" = no ]; then
            printf '%s:!\n' "$account" | chpasswd -e
            echo "account $account still in use: left locked (no password), not deleted" >&2
        fi
    fi
    rm -f "$state/account"
}

# Removes the served folder named in $1/served (only ever one that start_vsftpd.sh made, under /tmp
# or, for the benchmark, /dev/shm).
remove_served_in() {
    state=$1
    [ -f "$state/served" ] || return 0
    served=$(cat "$state/served")
    case "$served" in /tmp/hailpost-ftp-* | /dev/shm/hailpost-ftp-*) rm -rf "$served" ;; esac
    rm -f "$state/served"
}

# Removes sshd's privilege separation folder after a test sshd ($1/uses_run_sshd) once no sshd
# runs any more, when a test's start made it (the note inside it), whichever start that was: a run
# whose sshd stops while another run's still runs leaves it to that one. Under the lock of the
# starts (choose_port), so that no start finds the folder there and then loses it.
remove_run_sshd_in() {
    [ -f "$1/uses_run_sshd" ] || return 0
    exec 9</tmp
    flock -w 25 9
    if [ -f /run/sshd/.made-by-hailpost-tests ] && ! pgrep -x sshd >/dev/null 2>&1; then
        rm -f /run/sshd/.made-by-hailpost-tests
        rmdir /run/sshd 2>/dev/null || true
    fi
    exec 9<&-
    rm -f "$1/uses_run_sshd"
}

# Everything a start left: the server (by its pid), its account, its served folder, server.env,
# the password, the certificates and the SSH keys.
stop_server_in() {
    stop_pid_in "$1"
    remove_account_in "$1"
    remove_served_in "$1"
    remove_run_sshd_in "$1"
    rm -f "$1/server.env" "$1/password" "$1/htpasswd" "$1/htdigest"
    rm -rf "$1/tls" "$1/ssh"
}

# The FTP start scripts' arguments, STATE ADDRESS PORT PASV_MIN PASV_MAX USER [tls], into
# $state (made, absolute), $address, $port, $pasv_min, $pasv_max, $user and $tls:
#   ADDRESS must be a loopback address, 127.x.y.z or ::1 (else exit 1);
#   PORT 0: a free port, chosen by choose_port;
#   PASV_MIN and PASV_MAX 0: passive ports from the system's ephemeral range, as the system picks;
#   a USER ending in "*": the name with six random letters and digits in place of the star, an
#   account of this run alone, so that runs of two build trees on one machine never share one;
#   tls: explicit FTPS (AUTH TLS); anything else there exits 1.
read_start_args() {
    state=$1 address=$2 port=$3 pasv_min=$4 pasv_max=$5 user=$6 tls=${7:-}
    case "$tls" in
        "" | tls) ;;
        *) echo "unknown argument '$tls': the only option is tls" >&2; exit 1 ;;
    esac
    case "$address" in
        127.* | ::1) ;;
        *) echo "refusing to listen on $address: loopback only" >&2; exit 1 ;;
    esac
    case "$user" in
        *'*') user=${user%'*'}$(tr -dc 'a-z0-9' </dev/urandom | head -c 6) ;;
    esac
    mkdir -p "$state"
    state=$(cd "$state" && pwd)
}

# Takes the machine-wide lock of the test servers' port choices (a lock on /tmp itself, so that
# nothing is left behind) on file descriptor 9, and with PORT 0 chooses a free port for $address
# into $port ($1: tcp or udp). Ports lie from 22000, clear of the fixed 21xxx ports of
# dist/check-package.sh and of servers started by hand, to below Linux's ephemeral range
# (32768-60999), so that no outgoing connection holds one; they are even on 127.0.0.1 and odd on
# the other loopback addresses, because an active-mode client listens on 127.0.0.1 at the control
# port's number of a server on 127.0.0.2, which no server on 127.0.0.1 may take meanwhile. The
# lock is held until release_port_lock, after the server listens: a start elsewhere then finds
# the port taken. The server must be started with 9<&- so that it does not keep the lock.
choose_port() {
    exec 9</tmp
    flock -w 25 9
    [ "$port" = 0 ] || return 0
    port=$(/usr/bin/python3 - "$address" "$1" <<'PY'
import random, socket, sys
address, proto = sys.argv[1], sys.argv[2]
kind = socket.SOCK_STREAM if proto == "tcp" else socket.SOCK_DGRAM
# On ::1 there is no second address for an active-mode client to listen on: the client takes a
# port of the system's choosing when the control port's number is taken there.
hosts = {address, "127.0.0.1"} if proto == "tcp" and ":" not in address else {address}
def free(host, port):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    with socket.socket(family, kind) as s:
        try:
            s.bind((host, port))
            return True
        except OSError:
            return False
first = 22000 if address == "127.0.0.1" else 22001
for _ in range(1000):
    port = random.randrange(first, 32000, 2)
    if all(free(host, port) for host in hosts):
        print(port)
        sys.exit(0)
sys.exit("no free port on %s" % address)
PY
)
}

# Lets the next start choose its port.
release_port_lock() {
    exec 9<&-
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
