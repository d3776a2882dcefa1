#!/bin/sh
# Stops the test server whose state folder is STATE_DIR (by the process id it recorded) and undoes
# the rest of its start: the OS account created for it and the folder it served (vsftpd).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
[ -d "$1" ] || exit 0
state=$(cd "$1" && pwd)
stop_server_in "$state"
