#!/bin/sh
# verify-desktop-files.sh DESKTOP_ENTRY METAINFO MANUAL_PAGE
# Checks what the desktop and the software centre read, as the package ships it: the desktop entry
# with desktop-file-validate, the configured AppStream metadata with `appstreamcli validate`
# (without the network: the screenshot's address is not fetched) and the configured manual page
# with man's warnings on, which must be silent. Exit status 77: skipped, a tool is missing.
set -eu
desktop=$1 metainfo=$2 manual=$3

for tool in desktop-file-validate appstreamcli man; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

# desktop-file-validate exits 0 on hints and warnings; any line it prints names a problem.
out=$(desktop-file-validate "$desktop" 2>&1) || { echo "$out"; exit 1; }
[ -z "$out" ] || { echo "$out"; exit 1; }

appstreamcli validate --no-net --pedantic "$metainfo"

out=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$manual" 2>&1 >/dev/null) ||
    { echo "$out"; exit 1; }
[ -z "$out" ] || { echo "man warns: $out"; exit 1; }
echo "desktop entry, AppStream metadata and manual page: valid"
