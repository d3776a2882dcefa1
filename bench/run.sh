#!/bin/sh
# Runs every benchmark executable in DIR, one after another.
set -eu
dir=$1
for b in "$dir"/*_bench; do
    [ -x "$b" ] || continue
    echo "== $(basename "$b")"
    "$b"
done
