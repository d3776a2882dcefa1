#!/bin/bash
# A page of the user's own template in a real browser: hailpost --render makes the page of a name
# with markup and non-ASCII text, and headless Chromium shows that name as it was typed (the
# page's script reads the text the browser made of {{name}} and puts it, percent-encoded, into
# the title; --dump-dom prints it). The example template of the package is shown too, online and
# OFFLINE.
#   template_chromium.sh HAILPOST_BINARY SOURCE_DIR
# Exit code 77 means skipped (no chromium).
set -euo pipefail

bin=$(readlink -f "$1")
source_dir=$(readlink -f "$2")
skip() {
    echo "SKIP: $*"
    exit 77
}
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
browser=$(command -v chromium || command -v chromium-browser || true)
[ -n "$browser" ] || skip "chromium is not installed (Debian package chromium)"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
name='Jo <&"> Zoë ☃ '\''x'\'''
cat >"$work/hailpost.ini" <<INI
[Page]
Name=$name
Path=www/
File=myip.htm
Background=ABCDEF
Template=name.mustache

[FTP]
Server=ftp.example.org
User=jo

[Address]
Source=cmd:echo 192.0.2.7 2001:db8:10::7
Family=both
INI
cat >"$work/name.mustache" <<'TPL'
<!doctype html>
<html><head><meta charset="utf-8"><title>unread</title></head>
<body><p id="name">{{name}}</p><p id="address">{{address}}</p>
<script>
document.title = encodeURIComponent(document.getElementById("name").textContent) + "|" +
    encodeURIComponent(document.getElementById("address").textContent);
</script></body></html>
TPL

# The browser's own profile, fresh, and nothing it may fetch by itself; --no-sandbox only as root,
# where Chromium refuses its sandbox.
show() {
    local sandbox=()
    [ "$(id -u)" -ne 0 ] || sandbox=(--no-sandbox)
    timeout 60 "$browser" --headless --disable-gpu --no-first-run --disable-background-networking \
        --disable-component-update --disable-sync --user-data-dir="$work/profile" \
        "${sandbox[@]}" --dump-dom "file://$1" 2>"$work/browser.log"
}

"$bin" --render --config "$work/hailpost.ini" >"$work/page.html" || fail "--render failed"
grep -q 'Jo &lt;&amp;&quot;&gt; Zo' "$work/page.html" || fail "the name is not escaped: $(cat "$work/page.html")"
dom=$(show "$work/page.html") || fail "chromium failed: $(cat "$work/browser.log")"
title=$(printf '%s' "$dom" | sed -n 's:.*<title>\(.*\)</title>.*:\1:p')
want=$(python3 -c 'import sys, urllib.parse as u; q = lambda s: u.quote(s, safe="-_.!~*'"'"'()"); print(q(sys.argv[1]) + "|" + q(sys.argv[2]))' "$name" "192.0.2.7 / 2001:db8:10::7")
[ "$title" = "$want" ] || fail "chromium shows \"$title\", not \"$want\""

# The example template, online and OFFLINE.
cp "$source_dir/dist/examples/page.mustache" "$work/name.mustache"
"$bin" --render --config "$work/hailpost.ini" >"$work/example.html" || fail "--render of the example failed"
dom=$(show "$work/example.html") || fail "chromium failed: $(cat "$work/browser.log")"
printf '%s' "$dom" | grep -q 'id="address">192.0.2.7 / 2001:db8:10::7<' || fail "the example shows no address: $dom"
printf '%s' "$dom" | grep -q 'href="http://\[2001:db8:10::7\]:8080/"' || fail "the example has no IPv6 link: $dom"
"$bin" --render --offline --config "$work/hailpost.ini" >"$work/offline.html" || fail "--render --offline failed"
dom=$(show "$work/offline.html") || fail "chromium failed: $(cat "$work/browser.log")"
printf '%s' "$dom" | grep -q 'class="address offline">OFFLINE<' || fail "the example's OFFLINE page: $dom"
printf '%s' "$dom" | grep -q 'id="copy"' && fail "the OFFLINE page has a copy button"
echo "PASS: chromium shows the name as typed"
