#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# chaum-token fetch against an origin that answers as peers and hostile
# servers do (tests/services/canned_server.cpp), with chaum-issuer for the
# tokens: a WWW-Authenticate whose first challenge has a redemption context
# of 16 bytes (skipped) and whose second names no token-key (the key comes
# from the issuer's directory); a reason phrase and a page with terminal
# escape sequences, which a pipe gets as sent and a terminal (script's pty)
# escaped, and never the verbose lines on stderr.
#   fetch_hostile_test.sh BIN_DIR CANNED_SERVER WORKDIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="$1" canned="$2" work="$3"
source "$here/daemons.sh"
trap stop_daemons EXIT

rm -rf "$work"
mkdir -p "$work"
cp "$here/../data/keys/rsa-2048.pem" "$work/blind.pem"
chmod 600 "$work/blind.pem"
start_daemon issuer "$work" "$bin/chaum-issuer" --key "$work/blind.pem" --listen 127.0.0.1:0 \
    --threads 1 --open-issuance
issuer="$address"

# TokenChallenges of type 0x0002 from issuer.example: no origin info, and a
# redemption context of LENGTH bytes.
challenge() {
    local length="$1" context=""
    for _ in $(seq 1 "$length"); do context+='\x11'; done
    printf "\\x00\\x02\\x00\\x0eissuer.example\\x$(printf %02x "$length")$context\\x00\\x00" |
        base64 -w0
}
esc=$'\x1b]0;pwned\x07'
page="a page $esc end"
printf 'HTTP/1.1 401 Unauthorized %s\r\nWWW-Authenticate: PrivateToken challenge="%s", token-key="AAAA", PrivateToken challenge="%s"\r\nContent-Length: 0\r\nConnection: close\r\n\r\n' \
    "$esc" "$(challenge 16)" "$(challenge 0)" >"$work/challenge.http"
printf 'HTTP/1.1 200 OK %s\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s\n' \
    "$esc" "$((${#page} + 1))" "$page" >"$work/page.http"

# serve: the origin's two answers, once; sets $origin.
serve() {
    rm -f "$work/port"
    "$canned" "$work/port" "$work/challenge.http" "$work/page.http" &
    for _ in $(seq 1 100); do [ -s "$work/port" ] && break; sleep 0.05; done
    origin="http://127.0.0.1:$(cat "$work/port")/page"
}

serve
"$bin/chaum-token" fetch -v "$origin" --issuer-url "http://$issuer" \
    >"$work/out.txt" 2>"$work/err.txt" || fail "fetch: $(cat "$work/err.txt")"
[ "$(cat "$work/out.txt")" = "$page" ] || fail "a pipe gets the page as sent: $(cat -v "$work/out.txt")"
grep -qF 'answered 401' "$work/err.txt" && fail "the 16-byte context spoiled the header"
grep -qF '401 Unauthorized \x1b]0;pwned\x07' "$work/err.txt" ||
    fail "the reason phrase escaped: $(cat -v "$work/err.txt")"
grep -q $'\x1b' "$work/err.txt" && fail "an escape reached stderr: $(cat -v "$work/err.txt")"
grep -qF "the challenge asks for a token" "$work/err.txt" || fail "$(cat "$work/err.txt")"

serve
script -qec "'$bin/chaum-token' fetch '$origin' --issuer-url 'http://$issuer'" /dev/null \
    >"$work/tty.txt" || fail "fetch on a terminal: $(cat -v "$work/tty.txt")"
grep -qF 'a page \x1b]0;pwned\x07 end' "$work/tty.txt" ||
    fail "a terminal gets the page escaped: $(cat -v "$work/tty.txt")"
grep -q $'\x1b' "$work/tty.txt" && fail "an escape reached the terminal: $(cat -v "$work/tty.txt")"
echo "fetch against hostile answers: ok"
