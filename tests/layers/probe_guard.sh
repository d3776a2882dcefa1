#!/bin/sh
# probe_guard.sh GUARD RULES SOURCE_ROOT PROBE passes|fails
# Runs the include guard GUARD with a layer's RULES on its folder under SOURCE_ROOT and PROBE,
# taken as one more file of that folder. "fails": the guard must fail and name each of the
# probe's includes of a net/ or platform/ header by the probe's file and line, and nothing else;
# "passes": it must pass. Exits 0 when the outcome is the expected one.
set -eu
guard=$1 rules=$2 root=$3 probe=$4 expected=$5
if output=$(sh "$guard" "$rules" "$root" - "$probe" 2>&1); then outcome=passes; else outcome=fails; fi
printf '%s\n' "$output"
echo "$(basename "$probe"): the guard $outcome (expected $expected)"
[ "$outcome" = "$expected" ] || exit 1
[ "$outcome" = fails ] || exit 0
lines=$(grep -n '^#include "\(net\|platform\)/' "$probe" | cut -d: -f1)
[ -n "$lines" ] || { echo "the probe holds no include of net/ or platform/"; exit 1; }
for line in $lines; do
    printf '%s\n' "$output" | grep -qF "$probe:$line: error:" ||
        { echo "the guard does not name $probe:$line"; exit 1; }
done
# The probe's own lines are all it refuses: the layer's real folder passes.
others=$(printf '%s\n' "$output" | grep 'error' | grep -vF "$probe:" || true)
[ -z "$others" ] || { echo "the guard refuses more than the probe:"; echo "$others"; exit 1; }
