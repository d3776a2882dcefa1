#!/bin/bash
# End-to-end: the real hailpost binary on a virtual X display (Xvfb) against a real vsftpd that
# takes logins and data over TLS only (FTPS), so every publish here is an encrypted one.
#   publish_e2e.sh HAILPOST_BINARY SCRAMBLE_KEY [SCREENSHOT.png]
# Types the eight settings into the window (the FTP server as host:port, the server listening on
# a port of its own), publishes online and offline, checks the uploaded file against the local
# page file byte for byte and the settings file line for line, then starts the program again and
# publishes without typing: that works only if every field, the password included, came back from
# the settings file. A third run publishes the same way to a second vsftpd on [::1]:2121 (IPv6).
#
# The window runs under a real window manager (openbox), as on a desktop: the test checks that the
# framed window is centred on the screen and that it asks for a close box only.
#
# The whole test (X server, FTP server and program) runs in a network namespace of its own, so
# that its ports are free whatever the host runs and nothing on the host's loopback meets it.
# Needs root (vsftpd logs local users in through PAM). Exit code 77 means skipped.
set -euo pipefail

bin=$(readlink -f "$1")
key=$2
shot=${3:+$(readlink -f "$3")}
here=$(cd "$(dirname "$0")" && pwd)
servers=$here/../servers

skip() {
    echo "SKIP: $*"
    exit 77
}
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

[ "$(id -u)" -eq 0 ] || skip "needs root (vsftpd local-user logins, a network namespace)"
for tool in Xvfb openbox xdotool xprop xwininfo unshare ip python3 /usr/sbin/vsftpd; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ -x "$bin" ] || fail "no program at $bin"
[ -f "$servers/start_vsftpd.sh" ] || skip "no vsftpd start script in $servers"

if [ -z "${HAILPOST_E2E_NETNS:-}" ]; then
    unshare --net true 2>/dev/null || skip "cannot create a network namespace"
    HAILPOST_E2E_NETNS=1 exec unshare --net bash "$0" "$@"
fi
ip link set lo up

work=$(mktemp -d /tmp/hailpost-e2e.XXXXXX)
ftp_state=$work/ftp
ftp6_state=$work/ftp6
app_dir=$work/app
mkdir -p "$app_dir"
xvfb_pid=""
wm_pid=""
app_pid=""
watchdog_pid=""

stop_app() {
    if [ -n "$app_pid" ]; then
        kill "$app_pid" 2>/dev/null || true
        wait "$app_pid" 2>/dev/null || true
        app_pid=""
    fi
}
# A sanitizer build reports its findings in the program's output.
check_app_log() {
    if grep -qE 'ERROR: AddressSanitizer|runtime error:' "$work/app.log" 2>/dev/null; then
        cat "$work/app.log" >&2
        fail "the program reported a memory or undefined-behaviour error"
    fi
}
cleanup() {
    if [ -n "$watchdog_pid" ]; then
        pkill -P "$watchdog_pid" 2>/dev/null || true
        kill "$watchdog_pid" 2>/dev/null || true
    fi
    stop_app
    [ -d "$ftp_state" ] && sh "$servers/stop_server.sh" "$ftp_state" || true
    [ -d "$ftp6_state" ] && sh "$servers/stop_server.sh" "$ftp6_state" || true
    if [ -n "$wm_pid" ]; then
        kill "$wm_pid" 2>/dev/null || true
        wait "$wm_pid" 2>/dev/null || true
    fi
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' TERM INT

# What the test is doing, for the message when it runs out of time.
step() { printf '%s\n' "$*" >"$work/step"; }
# CTest ends a test that overruns with SIGKILL, which would skip the cleanup and leave the servers
# running: the test gives up by itself well before. The hung command is ended first, so that the
# shell gets to its traps.
(
    sleep 150
    echo "FAIL: the test ran out of time while: $(cat "$work/step" 2>/dev/null)" >&2
    pkill -TERM -P $$ 2>/dev/null || true
    kill -TERM $$ 2>/dev/null || true
) &
watchdog_pid=$!
step "starting the FTP server"

# ---- the FTP server: vsftpd on 127.0.0.1:2121 of this namespace, one local account ----
# With TLS required for logins and data (the window's default security, auto, takes it); the
# window trusts the test authority made at the server's start through OpenSSL's SSL_CERT_FILE,
# the way a system store would.
user=hp_e2e
ftp_port=2121
sh "$servers/start_vsftpd.sh" "$ftp_state" 127.0.0.1 "$ftp_port" 21500 21599 "$user" tls >/dev/null
ca_file=$(sed -n 's/^ca=//p' "$ftp_state/server.env")
[ -f "$ca_file" ] || fail "vsftpd names no certificate authority"
# The served folder lies outside the state folder (under /tmp, see start_vsftpd.sh).
remote_root=$(sed -n 's/^root=//p' "$ftp_state/server.env")
[ -d "$remote_root" ] || fail "vsftpd names no served folder"
mkdir "$remote_root/www"
chown "$user" "$remote_root/www"

# ---- the X server ----
step "starting the X server"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 100); do
    [ -s "$work/display" ] && break
    sleep 0.05
done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n 1 "$work/display")"

# ---- the window manager, with its own empty configuration folder ----
HOME=$work XDG_CONFIG_HOME=$work/config openbox >"$work/openbox.log" 2>&1 &
wm_pid=$!
for _ in $(seq 1 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.05
done
xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id' ||
    fail "openbox did not start: $(cat "$work/openbox.log")"

# ---- driving the window ----
wid=""
start_app() {
    step "starting the program"
    (cd "$app_dir" && SSL_CERT_FILE=$ca_file QT_QPA_PLATFORM=xcb exec "$bin") >"$work/app.log" 2>&1 &
    app_pid=$!
    wid=$(timeout 20 xdotool search --sync --onlyvisible --name '^Hailpost$' | head -n 1) ||
        fail "the window did not appear: $(cat "$work/app.log")"
    timeout 20 xdotool windowactivate --sync "$wid" || fail "the window could not be activated"
    sleep 0.5
}

# The framed window's middle (client area plus the frame extents the window manager announces)
# lies within 2 px of the screen's middle; the window may take a moment to place itself once the
# window manager has framed it.
check_centred() {
    step "waiting for the window to be centred"
    for _ in $(seq 1 150); do
        centred 2>/dev/null && return 0
        sleep 0.1
    done
    centred || fail "the framed window is not centred"
}
centred() {
    local x y w h left right top bottom
    x=$(xwininfo -id "$wid" | awk '/Absolute upper-left X/ {print $4}')
    y=$(xwininfo -id "$wid" | awk '/Absolute upper-left Y/ {print $4}')
    w=$(xwininfo -id "$wid" | awk '/  Width:/ {print $2}')
    h=$(xwininfo -id "$wid" | awk '/  Height:/ {print $2}')
    read -r left right top bottom < <(xprop -id "$wid" _NET_FRAME_EXTENTS |
        sed -n 's/.*= *\([0-9]*\), *\([0-9]*\), *\([0-9]*\), *\([0-9]*\).*/\1 \2 \3 \4/p')
    [ -n "${left:-}" ] || { echo "the window manager announced no frame extents" >&2; return 1; }
    python3 - "$x" "$y" "$w" "$h" "$left" "$right" "$top" "$bottom" <<'PY'
import sys
x, y, w, h, left, right, top, bottom = map(int, sys.argv[1:])
mid_x = (x - left) + (left + w + right) / 2
mid_y = (y - top) + (top + h + bottom) / 2
if abs(mid_x - 512) > 2 or abs(mid_y - 384) > 2:
    sys.exit("frame middle at %.1f,%.1f; the screen's is 512,384" % (mid_x, mid_y))
PY
}

# A close box only: no minimise or maximise among the Motif functions and decorations the window
# asks for, and the window manager allows no maximising.
check_close_box_only() {
    local motif actions
    motif=$(xprop -id "$wid" _MOTIF_WM_HINTS | sed -n 's/.*= *//p')
    actions=$(xprop -id "$wid" _NET_WM_ALLOWED_ACTIONS)
    python3 - "$motif" "$actions" <<'PY'
import sys
motif, actions = sys.argv[1], sys.argv[2]
fields = [int(v, 0) for v in motif.replace(" ", "").split(",")]
flags, functions, decorations = fields[0], fields[1], fields[2]
FUNCTIONS, DECORATIONS = 1, 2
ALL, MINIMIZE, MAXIMIZE, CLOSE = 1, 8, 16, 32
if not flags & FUNCTIONS or functions & (ALL | MINIMIZE | MAXIMIZE) or not functions & CLOSE:
    sys.exit("the Motif functions ask for more than a close box: %s" % motif)
DEC_ALL, DEC_MINIMIZE, DEC_MAXIMIZE = 1, 32, 64
if not flags & DECORATIONS or decorations & (DEC_ALL | DEC_MINIMIZE | DEC_MAXIMIZE):
    sys.exit("the Motif decorations ask for minimise or maximise buttons: %s" % motif)
if "MAXIMIZE" in actions or "_NET_WM_ACTION_CLOSE" not in actions:
    sys.exit("the window manager's allowed actions: %s" % actions)
PY
}
# Client-area positions, the centres of the controls.
click() { xdotool mousemove --window "$wid" "$1" "$2" click 1; }
# Replaces a field's text with what is read from standard input (so that no secret shows in a
# process's arguments).
type_into() {
    click "$1" "$2"
    timeout 20 xdotool key ctrl+a BackSpace
    timeout 60 xdotool type --delay 10 --file -
}
publish_online() { click 52 268; }
publish_offline() { click 164 268; }

# Waits until the uploaded file equals the local page file (or times out); $1 = what we expect
# the page to hold, as a sanity check that it is the page of this publish.
wait_upload() {
    local remote=$1 local=$2 marker=$3
    step "waiting for the upload of $marker"
    for _ in $(seq 1 200); do
        if [ -f "$remote" ] && [ -f "$local" ] && cmp -s "$remote" "$local" &&
            grep -q -- "$marker" "$local"; then
            return 0
        fi
        sleep 0.1
    done
    fail "no upload equal to the local page $local (marker $marker): $(cat "$work/app.log")"
}

page=MyIP.HTM
remote=$remote_root/www/myip.htm
local_page=$app_dir/$page

# ---- first run: type everything, publish online ----
start_app
check_centred
check_close_box_only
step "typing the settings"
printf '%s' 'jo@example.com' | type_into 146 66      # email address
printf '%s' 'www/' | type_into 146 94                # Remote Path
printf '%s' "$page" | type_into 146 122              # Web Page
printf '%s' 'FF0000' | type_into 168 150             # Background Colour
printf '%s' "127.0.0.1:$ftp_port" | type_into 146 178  # FTP Server, with its port
printf '%s' "$user" | type_into 146 206              # User
type_into 146 234 <"$ftp_state/password"             # Password
publish_online
wait_upload "$remote" "$local_page" 'bgcolor="#FF0000">'
grep -q '<br><b>Current IP: 127.0.0.1</b>' "$local_page" || fail "the page does not state 127.0.0.1"
[ "$(wc -l <"$local_page")" -eq 18 ] || fail "the page has not 18 lines"
if [ -n "$shot" ]; then
    sleep 1.5   # let the status line settle on "Updated: ..."
    # The window with the window manager's frame around it.
    import -frame -window "$wid" "$shot"
fi

# The settings file: 14 lines in the order of the first writes, the server as typed (no Port line),
# the password scrambled.
python3 - "$app_dir/hailpost.ini" "$key" "$ftp_state/password" "$page" "$user" "$ftp_port" <<'PY'
import sys
ini, key, password_file, page, user, port = sys.argv[1:]
password = open(password_file, "rb").read()
key = key.encode()
scrambled = bytes((255 - c + key[i % 38] // 4) % 256 for i, c in enumerate(password))
expected = [b"", b"[Page]", b"Name=jo@example.com", b"Path=www/", b"File=" + page.encode(),
            b"Background=FF0000", b"", b"[FTP]", b"Server=127.0.0.1:" + port.encode(),
            b"User=" + user.encode(),
            b"Pass=" + scrambled, b"", b"[Address]", b"IP=127.0.0.1"]
data = open(ini, "rb").read()
lines = data.split(b"\r\n")
if data.endswith(b"\r\n"):
    lines.pop()
else:
    sys.exit("settings file does not end with CR LF")
if len(lines) != 14:
    sys.exit("settings file has %d lines, not 14" % len(lines))
for i, (got, want) in enumerate(zip(lines, expected)):
    if got != want:
        shown = "(the password line)" if i == 10 else repr(got)
        sys.exit("settings line %d differs: %s" % (i, shown))
if password in data:
    sys.exit("the password is stored in clear")
PY

# ---- the offline page, same run ----
publish_offline
wait_upload "$remote" "$local_page" 'Current IP: OFFLINE'
grep -q 'bgcolor="#FF0000">' "$local_page" || fail "the offline page lost the background colour"
grep -q '^Background=FF0000' "$app_dir/hailpost.ini" || fail "Background lost from the settings"

# ---- second run: nothing typed; every field comes back from the settings file ----
stop_app
check_app_log
rm -f "$remote" "$local_page"
start_app
publish_online
wait_upload "$remote" "$local_page" 'Current IP: 127.0.0.1'
stop_app
check_app_log

# ---- third run: the same publish to a vsftpd of its own on [::1]:2121 (IPv6, EPSV, TLS with
# the certificate checked against ::1) ----
user6=hp_e2e6
sh "$servers/start_vsftpd.sh" "$ftp6_state" ::1 "$ftp_port" 21600 21699 "$user6" tls >/dev/null
ca6_file=$(sed -n 's/^ca=//p' "$ftp6_state/server.env")
remote6_root=$(sed -n 's/^root=//p' "$ftp6_state/server.env")
[ -d "$remote6_root" ] || fail "vsftpd on ::1 names no served folder"
mkdir "$remote6_root/www"
chown "$user6" "$remote6_root/www"
ca_file=$ca6_file
rm -f "$local_page"
start_app
printf '%s' "[::1]:$ftp_port" | type_into 146 178  # FTP Server, an IPv6 address with its port
printf '%s' "$user6" | type_into 146 206
type_into 146 234 <"$ftp6_state/password"
publish_online
wait_upload "$remote6_root/www/myip.htm" "$local_page" 'Current IP: 127.0.0.1'
grep -q "^Server=\[::1\]:$ftp_port" "$app_dir/hailpost.ini" ||
    fail "the settings file does not hold the server as typed"
stop_app
check_app_log
echo "e2e publish: passed"
