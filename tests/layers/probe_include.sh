#!/bin/sh
# probe_include.sh COMPILER HEADER found|missing INCLUDE_DIR...
# Preprocesses '#include "HEADER"' with exactly the include directories given (a layer library's,
# as its own sources are compiled with them) and checks whether the header is found. Exits 0 when
# the outcome is the expected one.
set -eu
compiler=$1 header=$2 expected=$3
shift 3
flags=""
for folder in "$@"; do flags="$flags -I$folder"; done
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf '#include "%s"\n' "$header" > "$dir/probe.cpp"
# shellcheck disable=SC2086
if "$compiler" -std=c++20 -E $flags "$dir/probe.cpp" -o /dev/null 2> "$dir/err"; then
    outcome=found
elif grep -qF "$header: No such file or directory" "$dir/err"; then
    outcome=missing
else
    # The header was found, but it does not preprocess with this include path: a header it
    # includes is out of the layer's reach.
    cat "$dir/err" >&2
    outcome=broken
fi
echo "$header: $outcome (expected $expected)"
[ "$outcome" = "$expected" ]
