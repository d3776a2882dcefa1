#!/bin/bash
# sandboxed_watch.sh BINARY SYSTEM_UNIT SERVERS_DIR WORK_DIR
# hailpost --watch with the system unit's own sandbox: it must still be ready, and publish with a
# cmd: address source over FTP (the vsftpd fixture) and SFTP (the sshd fixture). The settings
# folder is a fresh one under WORK_DIR, the unit's one writable place instead of its
# StateDirectory; the watch runs as root instead of the unit's user, which sysusers.d would make.
# Needs root; exit status 77 (skipped) otherwise.
#
# Where systemd is the service manager, the watch is a transient service (systemd-run) with every
# limiting line of the unit's [Service] section as it stands.
#
# Elsewhere the unit's ExecStart runs under an approximation of those lines built from unshare,
# mount, setpriv and a seccomp filter (unit_seccomp.py, Debian's python3-seccomp), each step
# exec'ing the next so that the pid started is the watch's own. Approximated:
#   PrivateMounts, PrivateIPC, ProtectHostname  new mount, IPC and UTS namespaces (unshare), the
#                              mounts private; they end with the watch, nothing reaches the host
#   ProtectSystem=strict       every mount remounted read-only, the settings folder bound back
#                              writable (ReadWritePaths); checked before the watch starts
#   ProtectHome=yes            empty read-only tmpfs over /home, /root and /run/user
#   PrivateTmp=yes             fresh tmpfs on /tmp and /var/tmp
#   PrivateDevices=yes         a tmpfs /dev holding null, zero, full, random, urandom, tty, pts, shm
#   ProtectProc=invisible, ProcSubset=pid
#                              a new /proc with hidepid=invisible,subset=pid, which also hides
#                              /proc/sys, /proc/kmsg and the rest of ProtectKernelTunables/Logs
#   ProtectKernelModules=yes   /usr/lib/modules hidden, the module calls refused, no capability
#   PrivateUsers=yes           a user namespace mapping root alone (every other owner is nobody)
#   NoNewPrivileges=yes        setpriv --no-new-privs
#   CapabilityBoundingSet=     setpriv: empty bounding, inheritable and ambient sets
#   UMask=0077, WorkingDirectory, the environment only what systemd would pass (env -i)
#   SystemCallArchitectures, SystemCallFilter, SystemCallErrorNumber, RestrictNamespaces,
#   RestrictAddressFamilies, MemoryDenyWriteExecute, RestrictSUIDSGID, LockPersonality,
#   RestrictRealtime           the seccomp filter, as its header says (a deny list in place of
#                              @system-service's allow list)
#   Type=notify                a notify socket of the test's own; the watch counts as started at READY=1
#   RemoveIPC=yes              the private IPC namespace ends with the watch
# Not approximated: DevicePolicy=closed (a cgroup device filter; the tmpfs /dev stands in),
# ProtectControlGroups and ProtectClock beyond the read-only /sys and the refused clock calls,
# WatchdogSec (no watchdog pings are asked for), User/Group, StateDirectory, Restart*.
set -u

inside() {
    # Runs as root in the new namespaces: builds the file system view, then becomes the watch.
    local work=$1 here=$2
    shift 2
    mount -n --make-rprivate / || exit 1
    local mp
    while read -r _ _ _ _ mp _; do
        case $mp in /proc | /proc/* | *\\*) continue ;; esac
        mount -n -o remount,bind,ro "$mp" 2>/dev/null
    done </proc/self/mountinfo
    for mp in /tmp /var/tmp; do
        mount -n -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$mp" || exit 1
    done
    mkdir /tmp/.dev &&
        mount -n -t tmpfs -o mode=755,nosuid,noexec tmpfs /tmp/.dev &&
        mkdir /tmp/.dev/pts /tmp/.dev/shm || exit 1
    local dev
    for dev in null zero full random urandom tty; do
        touch "/tmp/.dev/$dev" && mount -n --bind "/dev/$dev" "/tmp/.dev/$dev" || exit 1
    done
    mount -n -t devpts -o newinstance,ptmxmode=0666,mode=620 devpts /tmp/.dev/pts &&
        ln -s pts/ptmx /tmp/.dev/ptmx &&
        mount -n -t tmpfs -o mode=1777,nosuid,nodev tmpfs /tmp/.dev/shm &&
        ln -s /proc/self/fd /tmp/.dev/fd &&
        ln -s /proc/self/fd/0 /tmp/.dev/stdin &&
        ln -s /proc/self/fd/1 /tmp/.dev/stdout &&
        ln -s /proc/self/fd/2 /tmp/.dev/stderr &&
        mount -n --move /tmp/.dev /dev &&
        rmdir /tmp/.dev || exit 1
    mount -n -t proc -o nosuid,nodev,noexec,hidepid=invisible,subset=pid proc /proc || exit 1
    for mp in /home /root /run/user /usr/lib/modules /lib/modules; do
        [ -d "$mp" ] && ! [ -L "$mp" ] && mount -n -t tmpfs -o ro,mode=755 tmpfs "$mp"
    done
    mount -n --bind "$work" "$work" && mount -n -o remount,bind,rw "$work" || exit 1
    local probe=${work%/*}/.sandbox-probe-$$
    if touch "$probe" 2>/dev/null; then
        rm -f "$probe"
        echo "the file system is still writable outside the settings folder" >&2
        exit 1
    fi
    touch "$work/.probe" && rm "$work/.probe" || exit 1
    umask 0077
    cd "$work" || exit 1
    exec unshare --user --map-user=0 --map-group=0 \
        setpriv --no-new-privs --bounding-set=-all --inh-caps=-all --ambient-caps=-all \
        /usr/bin/python3 -I -B "$here/unit_seccomp.py" "$@"
}
if [ "${1:-}" = --inside ]; then
    shift
    inside "$@"
    exit 1
fi

binary=$1 unit=$2 servers=$3 workdir=$4
here=$(cd "$(dirname "$0")" && pwd)

skip() {
    echo "SKIP: $*"
    exit 77
}
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

[ "$(id -u)" -eq 0 ] || skip "starting the watch in the unit's sandbox needs root"
[ -f "$unit" ] || fail "no unit at $unit"
if [ -d /run/systemd/system ] && command -v systemd-run >/dev/null 2>&1; then
    manager=systemd
else
    manager=approximation
    for tool in unshare setpriv mount; do
        command -v $tool >/dev/null 2>&1 || skip "$tool is not installed"
    done
    /usr/bin/python3 -c 'import seccomp' 2>/dev/null || skip "python3-seccomp is not installed"
    case $(realpath "$workdir") in /tmp/* | /var/tmp/* | /home/* | /root/* | /run/user/*)
        skip "$workdir is hidden by the sandbox's own /tmp or /home" ;;
    esac
fi
echo "the sandbox: $manager"

# The sandbox: the [Service] lines that limit the program, without what runs it.
props=()
section=""
while IFS= read -r line; do
    case $line in '' | '#'*) continue ;; '['*) section=$line && continue ;; esac
    [ "$section" = "[Service]" ] || continue
    case ${line%%=*} in
    Type | NotifyAccess | WatchdogSec | User | Group | ExecStart | WorkingDirectory | Restart | \
        RestartSec | RestartPreventExitStatus | StateDirectory | StateDirectoryMode) continue ;;
    esac
    props+=(-p "$line")
done <"$unit"
[ ${#props[@]} -gt 10 ] || fail "found no sandbox in $unit"
if [ $manager = approximation ]; then
    # Every limiting line is either approximated below or named in the header as not.
    mapped=" UMask ProtectSystem ProtectHome PrivateTmp PrivateDevices DevicePolicy PrivateMounts
        PrivateIPC RemoveIPC PrivateUsers NoNewPrivileges CapabilityBoundingSet
        RestrictAddressFamilies RestrictNamespaces RestrictRealtime RestrictSUIDSGID LockPersonality
        MemoryDenyWriteExecute ProtectKernelTunables ProtectKernelModules ProtectKernelLogs
        ProtectControlGroups ProtectClock ProtectHostname ProtectProc ProcSubset
        SystemCallArchitectures SystemCallFilter SystemCallErrorNumber "
    for ((i = 1; i < ${#props[@]}; i += 2)); do
        key=${props[i]%%=*}
        [[ $mapped == *[[:space:]]$key[[:space:]]* ]] ||
            fail "the unit's line ${props[i]} has no approximation here: map it or name it in this script's header"
    done
fi

# Starts the watch for the settings in $work; 0 once it said READY=1. Sets $pid (approximation).
start_watch() {
    if [ $manager = systemd ]; then
        # Type=notify: systemd-run returns once the watch said READY=1.
        timeout 60 systemd-run --quiet --unit="$service" --service-type=notify -p NotifyAccess=main \
            -p WatchdogSec=1min "${props[@]}" -p ReadWritePaths="$work" -p WorkingDirectory="$work" \
            -p StandardError="file:$work/watch.log" -E HAILPOST_AUTO_PUBLISH_TIMING=0,1000,4000,300 \
            "$binary" --watch --config "$work/hailpost.ini"
        return
    fi
    local socket=$work/notify ready=$work/ready
    /usr/bin/python3 -I -c '
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
s.bind(sys.argv[1])
s.settimeout(60)
open(sys.argv[2] + ".bound", "w").close()
try:
    while b"READY=1" not in s.recv(4096).split(b"\n"):
        pass
except socket.timeout:
    sys.exit(1)
open(sys.argv[2], "w").close()
' "$socket" "$ready" &
    local reader=$!
    for _ in $(seq 100); do
        [ -e "$ready.bound" ] && break
        sleep 0.05
    done
    local exec_start
    exec_start=$(sed -n 's/^ExecStart=[^ ]* //p' "$unit")
    [ -n "$exec_start" ] || fail "no ExecStart in $unit"
    # The unit's arguments, its settings file replaced by the test's.
    local -a args
    read -r -a args <<<"${exec_start/--config \/var\/lib\/hailpost\/hailpost.ini/--config $work/hailpost.ini}"
    env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
        NOTIFY_SOCKET="$socket" HAILPOST_AUTO_PUBLISH_TIMING=0,1000,4000,300 \
        unshare --mount --ipc --uts --propagation private \
        bash "$here/sandboxed_watch.sh" --inside "$work" "$here" "$binary" "${args[@]}" \
        >"$work/watch.log" 2>&1 &
    pid=$!
    while kill -0 $reader 2>/dev/null && kill -0 $pid 2>/dev/null; do
        sleep 0.1
    done
    kill $reader 2>/dev/null
    wait $reader
    [ -e "$ready" ] && kill -0 $pid 2>/dev/null
}

stop_watch() {
    if [ $manager = systemd ]; then
        systemctl stop "$service" >/dev/null 2>&1
        systemctl reset-failed "$service" >/dev/null 2>&1
        return
    fi
    [ -n "$pid" ] || return
    kill -TERM "$pid" 2>/dev/null
    for _ in $(seq 100); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    pid=""
}

status=0
for name in vsftpd sshd; do
    env_file=$servers/$name/server.env
    [ -f "$env_file" ] || fail "the $name test server is not running ($env_file is missing)"
    host=$(sed -n 's/^host=//p' "$env_file")
    port=$(sed -n 's/^port=//p' "$env_file")
    user=$(sed -n 's/^user=//p' "$env_file")
    root=$(sed -n 's/^root=//p' "$env_file")
    hostkey=$(sed -n 's/^hostkey=//p' "$env_file")
    work=$(mktemp -d -p "$workdir" sandbox.XXXXXX)
    extra=""
    [ "$name" = sshd ] && extra="Protocol=sftp\r\nHostKey=$hostkey\r\n"
    page=sandbox_$$_$name.htm
    printf "[Page]\r\nName=jo@example.com\r\nPath=\r\nFile=$page\r\n\r\n[FTP]\r\nServer=%s\r\nUser=%s\r\nPort=%s\r\n$extra\r\n[Address]\r\nIP=\r\nSource=cmd:cat address.txt\r\n" \
        "$host" "$user" "$port" >"$work/hailpost.ini"
    chmod 600 "$work/hailpost.ini"
    "$binary" --set-password --config "$work/hailpost.ini" <"$servers/$name/password" >/dev/null 2>&1 ||
        fail "could not store the $name password"
    echo 203.0.113.51 >"$work/address.txt"
    service=hailpost-sandbox-$$-$name
    pid=""
    if ! start_watch; then
        cat "$work/watch.log" >&2
        stop_watch
        rm -rf "$work"
        fail "the sandboxed watch for $name did not get ready"
    fi
    if [ $manager = approximation ]; then
        # The process started is the watch itself, inside the sandbox.
        [ "$(readlink "/proc/$pid/exe")" = "$(realpath "$binary")" ] &&
            grep -q '^NoNewPrivs:[[:space:]]*1$' "/proc/$pid/status" &&
            grep -q '^Seccomp:[[:space:]]*2$' "/proc/$pid/status" &&
            grep -q '^CapBnd:[[:space:]]*0*$' "/proc/$pid/status" &&
            grep -q '^CapEff:[[:space:]]*0*$' "/proc/$pid/status" &&
            [ "$(readlink "/proc/$pid/ns/mnt")" != "$(readlink /proc/self/ns/mnt)" ] &&
            [ "$(readlink "/proc/$pid/ns/user")" != "$(readlink /proc/self/ns/user)" ] || {
            stop_watch
            rm -rf "$work"
            fail "pid $pid is not the watch under the sandbox"
        }
    fi
    published=no
    for _ in $(seq 200); do
        grep -q "published 203.0.113.51" "$work/watch.log" && published=yes && break
        sleep 0.1
    done
    stop_watch
    if [ $published = yes ] && grep -q "Current IP: 203.0.113.51" "$root/$page" 2>/dev/null; then
        echo "OK: $name: the sandboxed watch published"
    else
        sed 's/^/  watch: /' "$work/watch.log" >&2
        echo "FAIL: $name: the sandboxed watch did not publish" >&2
        status=1
    fi
    rm -f "$root/$page"
    rm -rf "$work"
done
exit $status
