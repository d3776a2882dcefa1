#!/bin/sh
# Retakes the README's screenshots: the real program on a virtual display (Xvfb) with the openbox
# window manager, its address coming from a command that prints a private address so that the
# address field shows its mark. Needs the packages of `make deps` and ImageMagick (import).
#   sh docs/screenshot.sh BUILD_DIR    (writes docs/window.png and docs/window-private.png)
set -eu
build=${1:-build/dev}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'kill $app $wm $xvfb 2>/dev/null || true; rm -rf "$work"' EXIT
display=:97
Xvfb $display -screen 0 640x480x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
sleep 1
DISPLAY=$display openbox >/dev/null 2>&1 &
wm=$!
sleep 1
shoot() {  # settings-file bytes, output file
    printf '%b' "$1" >"$work/hailpost.ini"
    (cd "$work" && DISPLAY=$display QT_QPA_PLATFORM=xcb "$OLDPWD/$build/src/hailpost") &
    app=$!
    sleep 4
    # The mapped one of the windows so named (Qt also makes a 1x1 leader window).
    id=$(DISPLAY=$display xdotool search --sync --onlyvisible --name '^Hailpost$' | head -n 1)
    # The client window's place on the screen, widened by the window manager's frame.
    X=$(DISPLAY=$display xwininfo -id "$id" | sed -n 's/.*Absolute upper-left X: *//p')
    Y=$(DISPLAY=$display xwininfo -id "$id" | sed -n 's/.*Absolute upper-left Y: *//p')
    set -- "$2" $(DISPLAY=$display xprop -id "$id" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
    left=${2:-0} right=${3:-0} top=${4:-0} bottom=${5:-0}
    crop="$((225 + left + right))x$((315 + top + bottom))+$((X - left))+$((Y - top))"
    DISPLAY=$display import -window root -crop "$crop" "$1"
    kill $app
    wait $app 2>/dev/null || true
}
shoot '[Page]\r\nName=jo@example.com\r\nPath=www/\r\nFile=myip.htm\r\n' "$here/window.png"
shoot '[Page]\r\nName=jo@example.com\r\nPath=www/\r\nFile=myip.htm\r\n\r\n[Address]\r\nSource=cmd:printf 192.168.1.20\r\n' "$here/window-private.png"
