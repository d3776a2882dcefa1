#!/bin/sh
# verify-units.sh --user|--system BUILT_PROGRAM INSTALLED_PROGRAM UNIT...
# Checks configured systemd units with `systemd-analyze verify`, as a user's systemd (--user) or
# the system's (--system) would load them. The units run INSTALLED_PROGRAM, which need not exist yet, and verify refuses a
# unit whose ExecStart program is not there; so each unit is checked in a copy that runs
# BUILT_PROGRAM instead and is otherwise the same, line for line. Every .service must run
# INSTALLED_PROGRAM.
#
# systemd-analyze exits 0 on many mistakes it only warns about (an unknown key or section, a value
# it cannot parse: "..., ignoring"), so any message that names one of the units fails the check
# as well as a non-zero status. First a copy with a misspelt key is verified and must be refused:
# a systemd-analyze that stopped reporting such mistakes would otherwise pass anything.
#
# The manual page a unit names is not looked up (--man=no): it is installed with the package, which
# checks it there. The user manager it starts runs in test mode and reads and writes only a temporary folder
# (HOME and XDG_RUNTIME_DIR point there): nothing is enabled or started. Exit status 77: skipped.
set -eu
case ${1:-} in
--user | --system) manager=$1 ;;
*)
    echo "usage: verify-units.sh --user|--system BUILT_PROGRAM INSTALLED_PROGRAM UNIT..." >&2
    exit 2
    ;;
esac
built=$2 installed=$3
shift 3

skip() {
    echo "SKIP: $*"
    exit 77
}
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

command -v systemd-analyze >/dev/null 2>&1 ||
    skip "systemd-analyze is not installed (Debian package systemd), the units were not checked"
[ -x "$built" ] || fail "no program at $built"
[ $# -gt 0 ] || fail "no units given"

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/units" "$dir/broken" "$dir/home" "$dir/run"
chmod 700 "$dir/run"

# run_program FROM TO < UNIT: the unit with ExecStart=FROM ... lines running TO instead.
run_program() {
    awk -v from="ExecStart=$1 " -v to="ExecStart=$2 " \
        'index($0, from) == 1 { $0 = to substr($0, length(from) + 1) } { print }'
}

names=""
first_service=""
for unit in "$@"; do
    [ -f "$unit" ] || fail "no unit at $unit"
    name=$(basename "$unit")
    names="$names $name"
    case $name in
    *.service)
        grep -qF "ExecStart=$installed " "$unit" || fail "$name does not run $installed"
        [ -n "$first_service" ] || first_service=$name
        ;;
    esac
    run_program "$installed" "$built" <"$unit" >"$dir/units/$name"
done

# verify UNIT_FILE...: systemd-analyze's verdict on the units. Prints its messages; succeeds only
# when it exits 0 and none of its messages names one of the units.
verify() {
    status=0
    HOME=$dir/home XDG_CONFIG_HOME=$dir/home/.config XDG_DATA_HOME=$dir/home/.local/share \
        XDG_RUNTIME_DIR=$dir/run systemd-analyze "$manager" verify --man=no "$@" >"$dir/messages" 2>&1 ||
        status=$?
    sed 's/^/  systemd-analyze: /' "$dir/messages"
    [ "$status" -eq 0 ] || return 1
    for name in $names; do
        if grep -qF "$name" "$dir/messages"; then return 1; fi
    done
    return 0
}

# The check must see a mistake that systemd-analyze only warns about.
if [ -n "$first_service" ]; then
    sed 's/^\[Service\]$/[Service]\nRestartSek=30s/' "$dir/units/$first_service" \
        >"$dir/broken/$first_service"
    grep -q '^RestartSek=' "$dir/broken/$first_service" || fail "could not break $first_service"
    echo "A copy of $first_service with a misspelt key (RestartSek=), which must be refused:"
    if verify "$dir/broken/$first_service"; then
        fail "systemd-analyze verify let a misspelt key through: this check would pass anything"
    fi
fi

echo "The units:$names"
set --
for name in $names; do set -- "$@" "$dir/units/$name"; done
verify "$@" || fail "systemd-analyze verify found fault with the units (messages above)"
echo "OK: systemd-analyze verify accepts them"
