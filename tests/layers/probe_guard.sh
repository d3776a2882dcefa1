#!/bin/sh
# probe_guard.sh GUARD RULES SOURCE_ROOT PROBE passes|fails
# Runs the include guard GUARD with a layer's RULES on its folder under SOURCE_ROOT and PROBE,
# taken as one more file of that folder (named by its base name). "fails": the guard must fail,
# naming by the probe's file and line each of its lines marked "// refused" and nothing else;
# "passes": it must pass. Exits 0 when the outcome is the expected one.
set -eu
guard=$1 rules=$2 root=$3 probe=$4 expected=$5
if output=$(sh "$guard" "$rules" "$root" - "$probe" 2>&1); then outcome=passes; else outcome=fails; fi
printf '%s\n' "$output"
echo "$(basename "$probe"): the guard $outcome (expected $expected)"
[ "$outcome" = "$expected" ] || exit 1
[ "$outcome" = fails ] || exit 0
# The probe marks the lines to be refused with a comment that starts with "refused".
lines=$(grep -n '^#include .*// refused' "$probe" | cut -d: -f1)
[ -n "$lines" ] || { echo "the probe marks no line as refused"; exit 1; }
for line in $lines; do
    printf '%s\n' "$output" | grep -qF "$probe:$line: error:" ||
        { echo "the guard does not name $probe:$line"; exit 1; }
done
# The marked lines are all it refuses: nothing else of the probe, and the layer's real folder passes.
refused=$(printf '%s\n' "$output" | grep -c 'error' || true)
[ "$refused" -eq "$(echo "$lines" | wc -l)" ] ||
    { echo "the guard refuses other lines than the marked ones"; exit 1; }
