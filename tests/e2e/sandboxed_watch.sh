#!/bin/bash
# sandboxed_watch.sh BINARY SYSTEM_UNIT SERVERS_DIR WORK_DIR
# hailpost --watch as a transient service (systemd-run) with the system unit's own sandbox, every
# limiting line of its [Service] section as it stands: it must still be ready, and publish with a
# cmd: address source over FTP (the vsftpd fixture) and SFTP (the sshd fixture). The settings
# folder is a fresh one under WORK_DIR, the unit's one writable place instead of its
# StateDirectory; the unit runs as root instead of its user, which sysusers.d would make. Needs
# systemd as the service manager and root; exit status 77 (skipped) otherwise.
set -u
binary=$1 unit=$2 servers=$3 workdir=$4

skip() {
    echo "SKIP: $*"
    exit 77
}
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

[ -d /run/systemd/system ] ||
    skip "systemd is not the service manager here (PID 1 is $(cat /proc/1/comm 2>/dev/null)): the unit's sandbox cannot be applied through systemd-run"
[ "$(id -u)" -eq 0 ] || skip "starting a system service needs root"
command -v systemd-run >/dev/null 2>&1 || skip "systemd-run is not installed"
[ -f "$unit" ] || fail "no unit at $unit"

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
    # Type=notify: systemd-run returns once the watch said READY=1.
    if ! timeout 60 systemd-run --quiet --unit="$service" --service-type=notify -p NotifyAccess=main \
        -p WatchdogSec=1min "${props[@]}" -p ReadWritePaths="$work" -p WorkingDirectory="$work" \
        -p StandardError="file:$work/watch.log" -E HAILPOST_AUTO_PUBLISH_TIMING=0,1000,4000,300 \
        "$binary" --watch --config "$work/hailpost.ini"; then
        cat "$work/watch.log" >&2
        systemctl stop "$service" >/dev/null 2>&1
        systemctl reset-failed "$service" >/dev/null 2>&1
        rm -rf "$work"
        fail "the sandboxed watch for $name did not get ready"
    fi
    published=no
    for _ in $(seq 200); do
        grep -q "published 203.0.113.51" "$work/watch.log" && published=yes && break
        sleep 0.1
    done
    systemctl stop "$service" >/dev/null 2>&1
    systemctl reset-failed "$service" >/dev/null 2>&1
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
