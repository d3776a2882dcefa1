#!/bin/bash
# End-to-end: the real hailpost window on a virtual X display (Xvfb, under openbox) with a real
# notification daemon (dunst) on a D-Bus session bus of the test's own, against a real vsftpd
# (FTPS), the address coming from a cmd: source that reads a file the test changes.
#   tray_e2e.sh HAILPOST_BINARY
# Without a tray host: a failing publish by itself shows one desktop notification however often it
# is tried again (the bus is watched for the Notify calls, dunst counts what it shows), and a file
# asking to hide to the tray gets a window that shows all the same (--hidden) and closes at its
# close box. With a tray host (trayer, XEmbed): --hidden starts the window in the tray, its icon
# is there, the icon's menu's Publish publishes, a click on the icon shows the window, the close
# box hides it while a change of the address is still published, a failure and the recovery after
# it (with [Notify] Events empty) are one notification each, and the menu's Quit ends the program;
# without HideToTray the icon is there all the same and the close box ends the program.
#
# Everything runs in a network namespace of its own (the FTP server's ports are then free whatever
# the host runs); every process started is stopped by its pid. Needs root (vsftpd's local-user
# logins, the namespace). Exit code 77 means skipped.
set -euo pipefail

bin=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)
servers=$here/../servers

skip() {
    echo "SKIP: $*"
    exit 77
}
fail() {
    echo "FAIL: $*" >&2
    [ -f "${work:-}/app.log" ] && sed 's/^/  app: /' "$work/app.log" >&2
    exit 1
}

[ "$(id -u)" -eq 0 ] || skip "needs root (vsftpd local-user logins, a network namespace)"
for tool in Xvfb openbox dunst dunstctl trayer dbus-daemon dbus-monitor xdotool xwininfo xprop \
    unshare ip /usr/sbin/vsftpd; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ -x "$bin" ] || fail "no program at $bin"

if [ -z "${HAILPOST_E2E_NETNS:-}" ]; then
    unshare --net true 2>/dev/null || skip "cannot create a network namespace"
    HAILPOST_E2E_NETNS=1 exec unshare --net bash "$0" "$@"
fi
ip link set lo up

work=$(mktemp -d /tmp/hailpost-tray.XXXXXX)
ftp_state=$work/ftp
app_dir=$work/app
mkdir -p "$app_dir" "$work/config"
pids=()      # the helpers started, stopped last first
app_pid=""
watchdog_pid=""

stop_pid() {
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
}
stop_app() {
    if [ -n "$app_pid" ]; then
        stop_pid "$app_pid"
        app_pid=""
    fi
}
cleanup() {
    if [ -n "$watchdog_pid" ]; then
        pkill -P "$watchdog_pid" 2>/dev/null || true
        stop_pid "$watchdog_pid"
    fi
    stop_app
    for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stop_pid "${pids[i]}"; done
    [ -d "$ftp_state" ] && sh "$servers/stop_server.sh" "$ftp_state" || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' TERM INT

step() { printf '%s\n' "$*" >"$work/step"; }
# CTest ends an overrunning test with SIGKILL, which would skip the cleanup: the test gives up by
# itself well before, ending the hung command first so that the shell reaches its traps.
(
    sleep 170
    echo "FAIL: the test ran out of time while: $(cat "$work/step" 2>/dev/null)" >&2
    pkill -TERM -P $$ 2>/dev/null || true
    kill -TERM $$ 2>/dev/null || true
) &
watchdog_pid=$!

# Waits up to $1 tenths of a second for the command that follows to succeed.
wait_until() {
    local tenths=$1
    shift
    for _ in $(seq 1 "$tenths"); do
        "$@" 2>/dev/null && return 0
        sleep 0.1
    done
    "$@"
}

# ---- the FTP server: vsftpd with FTPS on 127.0.0.1:2121 of this namespace ----
step "starting the FTP server"
user=hp_tray
sh "$servers/start_vsftpd.sh" "$ftp_state" 127.0.0.1 2121 21700 21799 "$user" tls >/dev/null
ca_file=$(sed -n 's/^ca=//p' "$ftp_state/server.env")
remote_root=$(sed -n 's/^root=//p' "$ftp_state/server.env")
[ -d "$remote_root" ] || fail "vsftpd names no served folder"
mkdir "$remote_root/www"
chown "$user" "$remote_root/www"
remote=$remote_root/www/myip.htm

# ---- the X server and the window manager ----
step "starting the X server"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_until 100 test -s "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n 1 "$work/display")"
export HOME=$work XDG_CONFIG_HOME=$work/config
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
wait_until 100 sh -c "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'" ||
    fail "openbox did not start: $(cat "$work/openbox.log")"

# ---- the session bus, the notification daemon and a watch of the bus ----
step "starting the session bus and dunst"
bus=$work/bus
dbus-daemon --session --nofork --address="unix:path=$bus" >"$work/dbus.log" 2>&1 &
pids+=($!)
wait_until 100 test -S "$bus" || fail "dbus-daemon did not start: $(cat "$work/dbus.log")"
export DBUS_SESSION_BUS_ADDRESS="unix:path=$bus"
dunst >"$work/dunst.log" 2>&1 &
pids+=($!)
wait_until 100 dunstctl count displayed >/dev/null || fail "dunst did not start: $(cat "$work/dunst.log")"
dbus-monitor --session "type='method_call',interface='org.freedesktop.Notifications',member='Notify'" \
    >"$work/bus.log" 2>&1 &
pids+=($!)
sleep 0.5

# The Notify calls the program made since the watch started (each is its method call's line).
notify_calls() { grep -c 'member=Notify' "$work/bus.log" || true; }
# What dunst holds: shown now and in its history.
dunst_count() { echo $(($(dunstctl count displayed) + $(dunstctl count history))); }
# The arguments of the Notify calls, as dbus-monitor prints them.
notify_text() { cat "$work/bus.log"; }

# ---- the settings: the address from a file, published by itself on a change ----
address_file=$work/address.txt
echo 203.0.113.7 >"$address_file"
ini=$app_dir/hailpost.ini
write_settings() {  # $1 = Remote Path, $2 = [Notify] Events, $3 = HideToTray (1 unless given)
    printf '[Page]\r\nName=jo@example.com\r\nPath=%s\r\nFile=myip.htm\r\n\r\n[FTP]\r\nServer=127.0.0.1:2121\r\nUser=%s\r\n\r\n[Address]\r\nSource=cmd:cat %s\r\n\r\n[Publish]\r\nOnChange=1\r\n\r\n[Notify]\r\nEvents=%s\r\n\r\n[Window]\r\nHideToTray=%s\r\n' \
        "$1" "$user" "$address_file" "$2" "${3:-1}" >"$ini"
    chmod 600 "$ini"
    "$bin" --set-password --config "$ini" <"$ftp_state/password" >/dev/null 2>&1 ||
        fail "the password could not be stored"
}
start_app() {
    step "starting the program $*"
    (cd "$app_dir" && SSL_CERT_FILE=$ca_file QT_QPA_PLATFORM=xcb \
        HAILPOST_AUTO_PUBLISH_TIMING=0,1000,2000,300 exec "$bin" --config "$ini" "$@") \
        >"$work/app.log" 2>&1 &
    app_pid=$!
}
window_shown() { xdotool search --onlyvisible --name '^Hailpost$' >/dev/null; }
app_running() { kill -0 "$app_pid" 2>/dev/null; }
page_states() { [ -f "$remote" ] && grep -q "Current IP: $1<" "$remote"; }
# The window's close box, as the window manager closes a window (openbox: Alt+F4).
close_box() {
    local wid
    wid=$(xdotool search --onlyvisible --name '^Hailpost$' | head -n 1)
    timeout 20 xdotool windowactivate --sync "$wid"
    xdotool key alt+F4
}

# ---- without a tray host ----
# A page folder that does not exist: the publish at the start fails, and so does each try after.
write_settings nowhere/ failure
start_app --hidden
wait_until 200 window_shown || fail "the window did not show although no tray can hold it"
step "waiting for the failure's notification"
wait_until 200 sh -c '[ "$(grep -c member=Notify "$0")" -ge 1 ]' "$work/bus.log" ||
    fail "no notification came for the failed publish"
grep -q 'string "Hailpost"' "$work/bus.log" || fail "the notification is not from Hailpost: $(notify_text)"
grep -qi 'failed' "$work/bus.log" || fail "the notification does not say it failed: $(notify_text)"
sleep 5  # tries again after 1 s, then every 2 s
[ "$(notify_calls)" -eq 1 ] || fail "$(notify_calls) notifications for one run of failures"
[ "$(dunst_count)" -eq 1 ] || fail "dunst holds $(dunst_count) notifications, not 1"
step "closing the window without a tray host"
close_box
wait_until 100 sh -c "! kill -0 $app_pid" || fail "the close box did not close the window"
wait "$app_pid" 2>/dev/null || true
app_pid=""

# ---- with a tray host ----
step "starting the tray host"
trayer --edge top --align right --widthtype pixel --width 96 --heighttype pixel --height 32 \
    --SetDockType true >"$work/trayer.log" 2>&1 &
pids+=($!)
wait_until 100 sh -c "xdotool search --class trayer | grep -q ." ||
    fail "trayer did not start: $(cat "$work/trayer.log")"
sleep 1
: >"$work/bus.log"
dunst_before=$(dunst_count)
write_settings www/ ""
rm -f "$remote"
start_app --hidden
step "waiting for the first publish"
wait_until 200 page_states 203.0.113.7 || fail "the address was not published at the start"

# The icon: a window the tray host embedded, its geometry for the clicks.
tray_icon() {
    local tray
    for tray in $(xdotool search --class trayer); do
        xwininfo -children -id "$tray" | awk '/^ +0x[0-9a-f]+ / {print $1}'
    done | while read -r child; do
        if xwininfo -id "$child" | grep -q 'Map State: IsViewable'; then
            echo "$child"
            break
        fi
    done
}
# Waits up to 10 s for the icon in the tray.
wait_for_icon() {
    icon=""
    for _ in $(seq 1 100); do
        icon=$(tray_icon)
        [ -n "$icon" ] && break
        sleep 0.1
    done
    [ -n "$icon" ] || fail "no icon appeared in the tray: $(xwininfo -root -tree | grep -i tray)"
}
step "waiting for the tray icon"
wait_for_icon
window_shown && fail "--hidden showed the window although the tray holds it"
read -r icon_x icon_y < <(xwininfo -id "$icon" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4} /  Width:/ {w=$2} /  Height:/ {h=$2} END {print x + int(w / 2), y + int(h / 2)}')
# The icon's menu: Publish, Publish OFFLINE, Show/Hide, Quit; $1 the entry's place from the top.
menu_entry() {
    xdotool mousemove "$icon_x" "$icon_y" click 3
    sleep 0.7
    for _ in $(seq 1 "$1"); do xdotool key Down; done
    xdotool key Return
}
step "publishing from the tray's menu"
rm -f "$remote"
menu_entry 1
wait_until 200 page_states 203.0.113.7 || fail "the menu's Publish did not publish"
grep -q 'the Hailpost button' "$app_dir/history.log" ||
    fail "the history names no publish by hand: $(cat "$app_dir/history.log")"

step "showing the window from the tray"
xdotool mousemove "$icon_x" "$icon_y" click 1
wait_until 100 window_shown || fail "a click on the tray icon did not show the window"
step "hiding the window with its close box"
close_box
wait_until 100 sh -c "! xdotool search --onlyvisible --name '^Hailpost\$' >/dev/null" ||
    fail "the close box did not hide the window"
app_running || fail "the close box ended the program"

step "publishing a change while hidden"
echo 203.0.113.8 >"$address_file"
wait_until 200 page_states 203.0.113.8 || fail "a change of the address was not published while hidden"
[ "$(notify_calls)" -eq 0 ] || fail "a change was notified with Events empty: $(notify_text)"

step "a failure while hidden"
# The page and its folder no longer writable for the account.
chmod 444 "$remote"
chmod 555 "$remote_root/www"
echo 203.0.113.9 >"$address_file"
wait_until 200 sh -c '[ "$(grep -c member=Notify "$0")" -ge 1 ]' "$work/bus.log" ||
    fail "no notification for a failure while hidden"
grep -qi 'failed' "$work/bus.log" || fail "the notification does not say it failed: $(notify_text)"
step "the recovery while hidden"
chmod 755 "$remote_root/www"
chmod 644 "$remote"
wait_until 200 page_states 203.0.113.9 || fail "the address was not published after the failure"
wait_until 50 sh -c '[ "$(grep -c member=Notify "$0")" -ge 2 ]' "$work/bus.log" ||
    fail "no notification for the recovery"
sleep 3
[ "$(notify_calls)" -eq 2 ] || fail "$(notify_calls) notifications for a failure and its recovery"
grep -q '203.0.113.9' "$work/bus.log" || fail "the recovery does not name the address: $(notify_text)"
[ "$(($(dunst_count) - dunst_before))" -eq 2 ] ||
    fail "dunst holds $(($(dunst_count) - dunst_before)) new notifications, not 2"

step "quitting from the tray's menu"
menu_entry 4
wait_until 150 sh -c "! kill -0 $app_pid" || fail "the menu's Quit did not end the program"
wait "$app_pid" || fail "the program ended with status $?"
app_pid=""

step "a tray without HideToTray: the icon is there, the close box closes the window"
write_settings www/ "" 0
start_app
wait_until 200 window_shown || fail "the window did not show without HideToTray"
wait_for_icon
close_box
wait_until 100 sh -c "! kill -0 $app_pid" || fail "the close box did not end the program without HideToTray"
wait "$app_pid" 2>/dev/null || true
app_pid=""
password=$(cat "$ftp_state/password")
grep -qF -- "$password" "$work/bus.log" "$work/app.log" && fail "the password showed on the bus or in the output"
if grep -qE 'ERROR: AddressSanitizer|runtime error:' "$work/app.log"; then
    fail "the program reported a memory or undefined-behaviour error"
fi
echo "e2e tray: passed"
