#!/bin/sh
# Starts the tests' webhook receivers (hooks.py, one Python process): start_hooks.sh STATE_DIR
# On 127.0.0.1 only, at free ports chosen under the lock of the test servers' starts, named in
# server.env: port= the receiver (each POST kept in STATE/received/), silent= one that never
# answers, redirect= one that redirects every request to the receiver. Runs as any user; stopped
# by stop_server.sh through its process id.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/common.sh"
state=$1
address=127.0.0.1
mkdir -p "$state"
state=$(cd "$state" && pwd)
stop_server_in "$state"
rm -rf "$state/received"
: >"$state/log"
trap '[ -f "$state/server.env" ] || stop_server_in "$state"' EXIT
ports=""
for _ in 1 2 3; do
    while :; do
        port=0
        choose_port tcp
        case " $ports " in *" $port "*) continue ;; esac
        break
    done
    ports="$ports $port"
done
set -- $ports
/usr/bin/python3 "$here/hooks.py" "$state" "$address" "$1" "$2" "$3" </dev/null >>"$state/log" 2>&1 9<&- &
echo $! >"$state/pid"
for p in "$2" "$3"; do
    if ! wait_for_port "$address" "$p"; then
        echo "hooks.py did not start on $address:$p:" >&2
        cat "$state/log" >&2
        exit 1
    fi
done
announce_server hooks "$state" "$address" "$1" "-" "$state/received"
printf 'silent=%s\nredirect=%s\n' "$2" "$3" >>"$state/server.env"
release_port_lock
