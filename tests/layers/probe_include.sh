#!/bin/sh
# probe_include.sh COMPILER INCLUDE_ROOT LAYERS HEADER found|missing
# Preprocesses '#include "HEADER"' with the include trees of the comma-separated LAYERS under
# INCLUDE_ROOT and checks whether the header is found. Exits 0 when the outcome is the expected one.
set -eu
compiler=$1 root=$2 layers=$3 header=$4 expected=$5
flags=""
for layer in $(echo "$layers" | tr ',' ' '); do flags="$flags -I$root/$layer"; done
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf '#include "%s"\n' "$header" > "$dir/probe.cpp"
# shellcheck disable=SC2086
if "$compiler" -std=c++20 -E $flags "$dir/probe.cpp" -o /dev/null 2> "$dir/err"; then
    outcome=found
elif grep -qF "$header: No such file or directory" "$dir/err"; then
    outcome=missing
elif grep -q "No such file or directory" "$dir/err"; then
    # The header itself was found; a header it includes lies outside our layers (Qt's).
    outcome=found
else
    cat "$dir/err" >&2
    outcome=error
fi
echo "$header with $layers: $outcome (expected $expected)"
[ "$outcome" = "$expected" ]
