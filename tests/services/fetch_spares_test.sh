#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# chaum-token fetch against an origin that challenges with the privately
# verifiable types (tests/services/canned_server.cpp, its page for any
# request with a token), with chaum-issuer for the tokens: for 0x0001 and
# 0x0005, a single token, then an amortized batch of --count 3 whose two
# spares (a file of mode 0600) serve the next fetches of the origin with the
# issuer stopped, each once, then none is left; six fetches at once spend six
# spares, none twice; the default place of the spares; --count of a scheme
# without batches. Every token the origin received redeems once with the
# issuer's private key.
#   fetch_spares_test.sh BIN_DIR CANNED_SERVER WORKDIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="$1" canned="$2" work="$3"
tool="$bin/chaum-token"
source "$here/daemons.sh"
trap 'stop_serving; stop_daemons' EXIT

rm -rf "$work"
mkdir -p "$work"
cd "$work"
keys="$here/../data/keys"
{ echo "token-type: 0x0001"; cat "$keys/voprf-p384.pem"; } >p384.pem
{ echo "token-type: 0x0005"; cat "$keys/voprf-ristretto255.pem"; } >ristretto255.pem
chmod 600 p384.pem ristretto255.pem

# serve TYPE COUNT: the origin for COUNT fetches, challenging with TYPE's
# key, after the one before is stopped; sets $origin. Its log of requests is
# TYPE.requests.
canned_pid=""
serve() {
    local type="$1" count="$2" challenges=()
    stop_serving
    printf 'HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: %s\r\nContent-Length: 0\r\nConnection: close\r\n\r\n' \
        "$(cat "$type.www")" >"$type.http"
    for _ in $(seq 1 "$count"); do challenges+=("$type.http"); done
    rm -f port
    CANNED_AUTHORIZED=page.http CANNED_LOG="$type.requests" "$canned" port "${challenges[@]}" &
    canned_pid=$!
    for _ in $(seq 1 100); do [ -s port ] && break; sleep 0.05; done
    origin="http://127.0.0.1:$(cat port)/page"
}
stop_serving() {
    [ -n "$canned_pid" ] || return 0
    kill "$canned_pid" 2>/dev/null || true
    wait "$canned_pid" 2>/dev/null || true
    canned_pid=""
}
# stop_issuer: the issuer started last, gone.
stop_issuer() {
    kill "$pid"
    wait "$pid" 2>/dev/null || true
}
printf 'HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\npage\n' >page.http

for type in p384 ristretto255; do
    "$tool" public-key --key "$type.pem" --out "$type.pub"
    "$tool" challenge --issuer issuer.example --origin-info origin.example --key "$type.pub" \
        >"$type.www"
    start_daemon "issuer-$type" "$work" "$bin/chaum-issuer" --key "$type.pem" \
        --listen 127.0.0.1:0 --threads 2 --open-issuance --max-batch 10
    issuer="http://$address"
    spares="$work/$type.spares"
    fetch=("$tool" fetch --issuer-url "$issuer" --spare-tokens "$spares")

    # One origin (one port) for the five fetches.
    serve "$type" 5
    # A challenge of a VOPRF type is answered without --scheme.
    expect 0 "${fetch[@]}" -v "$origin"
    [ "$(cat out.txt)" = page ] || fail "$type: the page: $(cat out.txt)"
    grep -q "a token finalized and verified" err.txt || fail "$type: $(cat err.txt)"
    [ ! -e "$spares" ] || fail "$type: a single token leaves no spares"
    expect 0 "${fetch[@]}" -v --count 3 "$origin"
    grep -q "an amortized batch of 3 tokens finalized and verified" err.txt &&
        grep -q "2 spare tokens kept in $spares" err.txt || fail "$type: $(cat err.txt)"
    [ "$(stat -c %a "$spares")" = 600 ] && [ "$(wc -l <"$spares")" -eq 2 ] ||
        fail "$type: two spares, mode 0600: $(stat -c %a "$spares")"
    # The issuer gone, the spares serve the origin, each once.
    stop_issuer
    expect 0 "${fetch[@]}" -v "$origin"
    grep -q "a spare token of an earlier batch for this origin (1 left)" err.txt ||
        fail "$type: the first spare: $(cat err.txt)"
    grep -q "POST" err.txt && fail "$type: the issuer asked with a spare kept"
    expect 0 "${fetch[@]}" -v "$origin"
    grep -q "(0 left)" err.txt || fail "$type: the second spare: $(cat err.txt)"
    [ ! -e "$spares" ] || fail "$type: the file of no spares is removed"
    expect 69 "${fetch[@]}" "$origin"
    stop_serving

    # Every token the origin got redeems once.
    sed -n 's/^[Aa]uthorization: //p' "$type.requests" | tr -d '\r' >"$type.auth"
    [ "$(wc -l <"$type.auth")" -eq 4 ] && [ "$(sort -u "$type.auth" | wc -l)" -eq 4 ] ||
        fail "$type: four distinct tokens sent: $(cat "$type.auth")"
    "$tool" store init --store "$type.db" >/dev/null
    expect 0 "$tool" redeem --challenge @"$type.www" --key "$type.pem" --store "$type.db" \
        --in "$type.auth"
done

# Six fetches at once on six spares: each spends one of its own.
type=p384
start_daemon issuer "$work" "$bin/chaum-issuer" --key p384.pem --listen 127.0.0.1:0 \
    --threads 2 --open-issuance
rm -f "$type.requests"
serve "$type" 7
expect 0 "$tool" fetch --issuer-url "http://$address" --spare-tokens at-once.spares --count 7 \
    "$origin"
stop_issuer
statuses=()
for i in 1 2 3 4 5 6; do
    "$tool" fetch --spare-tokens at-once.spares --issuer-url http://127.0.0.1:1 "$origin" \
        >"at-once-$i.out" 2>&1 &
    statuses+=($!)
done
for p in "${statuses[@]}"; do wait "$p" || fail "a fetch at once: $(cat at-once-*.out)"; done
stop_serving
[ ! -e at-once.spares ] || fail "six spares spent, none left: $(cat at-once.spares)"
sed -n 's/^[Aa]uthorization: //p' "$type.requests" | tr -d '\r' >at-once.auth
"$tool" store init --store at-once.db >/dev/null
expect 0 "$tool" redeem --challenge @p384.www --key p384.pem --store at-once.db --in at-once.auth
grep -qx 'chaum-token: at-once.auth: 7 tokens: 7 accepted' err.txt ||
    fail "seven distinct tokens: $(cat err.txt)"

# The default place, in a folder of mode 0700; --count of a scheme without
# batches, and with nowhere to keep the spares.
start_daemon issuer "$work" "$bin/chaum-issuer" --key p384.pem --listen 127.0.0.1:0 \
    --threads 2 --open-issuance
serve "$type" 1
XDG_STATE_HOME="$work/state" expect 0 "$tool" fetch --issuer-url "http://$address" --count 2 \
    "$origin"
[ "$(stat -c %a state/chaum-token)" = 700 ] &&
    [ "$(stat -c %a state/chaum-token/spare-tokens)" = 600 ] ||
    fail "the default place: $(ls -lR state)"
stop_serving
expect 64 "$tool" fetch --scheme privacypass --count 2 --issuer-url "http://$address" "$origin"
grep -q -- "--count: the scheme privacypass has no batches" err.txt || fail "$(cat err.txt)"
expect 64 env -u HOME -u XDG_STATE_HOME "$tool" fetch --count 2 "$origin"
grep -q -- "--count: no place to keep the spare tokens" err.txt || fail "$(cat err.txt)"
echo "fetch with spare tokens: ok"
