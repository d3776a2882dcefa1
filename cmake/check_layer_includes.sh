#!/bin/sh
# check_layer_includes.sh RULES SOURCE_ROOT STAMP [FILE...]
# Checks the #include lines of every header and source of one layer's folder under SOURCE_ROOT
# (and of each FILE, taken as one of that folder's files named by its base name) against RULES, a
# shell fragment that sets
#   folder  the layer's folder ("ui")
#   forbid  the folders whose headers it may not include, blank-separated ("net platform")
#   allow   the includes it may make all the same, blank-separated FILE=HEADER entries, FILE a
#           file of the folder (for one include of HEADER) or "*" for any file
#           ("Form1.h=net/tcpip.h *=platform/Charset.h")
# Every forbidden include is an error naming its file and line, and so is an allowance that no
# file uses any more (it would let the next such include in unseen). On success STAMP (unless
# "-") is touched, for the build step that runs this. Exits 1 on any error.
set -eu
rules=$1 root=$2 stamp=$3
shift 3
folder='' forbid='' allow=''
# shellcheck source=/dev/null
. "$rules"
files=""
for file in "$root/$folder"/*.h "$root/$folder"/*.cpp; do
    [ -f "$file" ] && files="$files $file"
done
# shellcheck disable=SC2086
set -- $files "$@"
awk -v folder="$folder" -v forbid="$forbid" -v allow="$allow" '
BEGIN {
    forbidden = split(forbid, f, " ")
    allowances = split(allow, a, " ")
    for (i = 1; i <= allowances; i++) {
        at = index(a[i], "=")
        allowedFile[i] = substr(a[i], 1, at - 1)
        allowedHeader[i] = substr(a[i], at + 1)
        used[i] = 0
    }
    errors = 0
}
FNR == 1 { base = FILENAME; sub(/.*\//, "", base) }
/^[ \t]*#[ \t]*include[ \t]*["<][^">]*[">]/ {
    header = $0
    sub(/^[ \t]*#[ \t]*include[ \t]*["<]/, "", header)
    sub(/[">].*$/, "", header)
    for (i = 1; i <= forbidden; i++) {
        if (index(header, f[i] "/") != 1) continue
        allowed = 0
        # An allowance that names a file is for one include: a second one of the header is refused.
        for (j = 1; j <= allowances; j++)
            if (allowedHeader[j] == header && (allowedFile[j] == "*" ||
                                               (allowedFile[j] == base && !usedIn[j, FILENAME]))) {
                allowed = 1
                used[j]++
                usedIn[j, FILENAME] = 1
            }
        if (!allowed) {
            printf "%s:%d: error: %s/ may not include %s: it uses %s/ only through address/, " \
                   "upload/, config/ or publish/%s\n", FILENAME, FNR, folder, header, f[i],
                   allow == "" ? "" : " (allowed: " allow ")"
            errors++
        }
    }
}
END {
    for (j = 1; j <= allowances; j++)
        if (used[j] == 0) {
            printf "error: %s/%s includes %s no more: drop \"%s\" from the allowed includes of " \
                   "%s/ (src/CMakeLists.txt)\n", folder, allowedFile[j], allowedHeader[j], a[j],
                   folder
            errors++
        }
    exit errors > 0
}' "$@" >&2
[ "$stamp" = "-" ] || touch "$stamp"
