#!/bin/sh
# Stops the test server whose state folder is STATE_DIR (by the process id it recorded).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
stop_pid_in "$1"
rm -f "$1/server.env"
