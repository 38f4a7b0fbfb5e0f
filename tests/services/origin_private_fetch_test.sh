#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# chaum-token fetch from chaum-issuer to chaum-origin on the privately
# verifiable types: the origin holds the issuer's private keys of 0x0001 and
# 0x0005 and challenges with both; for each scheme, fetch gets a token from
# the issuer over HTTP and the origin lets it through once, the token spent
# in the origin's store under its token key id; an amortized batch of 3
# leaves two spares that pass the origin once each; a token the origin saw
# spent is refused when sent again; the origin's counts are per type.
#   origin_private_fetch_test.sh BIN_DIR WORKDIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="$1" work="$2"
tool="$bin/chaum-token"
source "$here/daemons.sh"
trap stop_daemons EXIT

# The spent tokens of KEY under SCHEME in the origin's store.
spent() {
    "$tool" retire --scheme "$1" --key "$2" --store "$work/spent.db" 2>&1 |
        sed -n 's/.*it would drop \([0-9]*\) spent token.*/\1/p'
}

rm -rf "$work"
mkdir -p "$work"
cd "$work"
"$tool" keygen --scheme privacypass-voprf-p384 --out p384.pem
"$tool" keygen --scheme privacypass-voprf-ristretto255 --out ristretto255.pem
"$tool" store init --store spent.db >/dev/null
start_daemon issuer "$work" "$bin/chaum-issuer" --key p384.pem --key ristretto255.pem \
    --listen 127.0.0.1:0 --threads 2 --open-issuance
issuer="http://$address"
start_daemon origin "$work" "$bin/chaum-origin" --issuer-name issuer.example \
    --issuer-private-key p384.pem --issuer-private-key ristretto255.pem --store spent.db \
    --listen 127.0.0.1:0 --metrics-listen 127.0.0.1:0 --threads 2
origin="http://$address/auth"
wait_log "$work/origin.log" "metrics on "
metrics="$(sed -n 's/.*metrics on \([^ ]*\).*/\1/p' "$work/origin.log")"

for type in p384 ristretto255; do
    scheme="privacypass-voprf-$type"
    fetch=("$tool" fetch --issuer-url "$issuer" --scheme "$scheme" --spare-tokens "$type.spares")
    expect 0 "${fetch[@]}" -v "$origin"
    [ "$(cat out.txt)" = ok ] || fail "$type: the gate's answer: $(cat out.txt)"
    grep -q "a token finalized and verified" err.txt || fail "$type: $(cat err.txt)"
    [ "$(spent "$scheme" "$type.pem")" = 1 ] || fail "$type: one token spent in the origin's store"
    expect 0 "${fetch[@]}" -v --count 3 "$origin"
    grep -q "2 spare tokens kept" err.txt || fail "$type: $(cat err.txt)"
    cp -p "$type.spares" "$type.copy"
    expect 0 "${fetch[@]}" -v "$origin"
    grep -q "a spare token of an earlier batch" err.txt || fail "$type: $(cat err.txt)"
    expect 0 "${fetch[@]}" "$origin"
    [ "$(spent "$scheme" "$type.pem")" = 4 ] || fail "$type: four tokens spent"
    # The spares again, from the copy: the origin refuses each as spent.
    mv "$type.copy" "$type.spares"
    expect 1 "${fetch[@]}" -v "$origin"
    grep -q "answered 401" err.txt || fail "$type: a spent spare: $(cat err.txt)"
    [ "$(spent "$scheme" "$type.pem")" = 4 ] || fail "$type: still four tokens spent"
done

# The counts are per type: four accepted of each.
scrape="$(curl -sS "http://$metrics/metrics")"
for label in 0x0001 0x0005; do
    echo "$scrape" | grep -q "chaum_origin_tokens_total{key=\"[0-9a-f]*\",type=\"$label\",result=\"accepted\"} 4" ||
        fail "four accepted of $label: $(echo "$scrape" | grep chaum_origin_tokens_total)"
done
echo "fetch from chaum-issuer to chaum-origin on 0x0001 and 0x0005: ok"
