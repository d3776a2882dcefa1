#!/bin/sh
# Runs every libFuzzer target in DIR for SECONDS each, on a scratch corpus; fails on any finding.
set -eu
dir=$1
seconds=${2:-60}
status=0
for target in "$dir"/*_fuzz; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    corpus=$(mktemp -d)
    seeds="$(dirname "$0")/corpus/${name%_fuzz}"
    [ -d "$seeds" ] && cp -r "$seeds"/. "$corpus"/ 2>/dev/null || true
    echo "== $name for ${seconds}s"
    if ! "$target" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 "$corpus"; then
        status=1
    fi
    rm -rf "$corpus"
done
exit $status
