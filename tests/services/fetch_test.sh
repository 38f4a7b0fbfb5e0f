#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# chaum-token fetch against chaum-issuer and chaum-origin behind nginx
# (tests/services/nginx.sh: TLS with the run's CA, auth_request to the origin
# in front of a static page): the page through a token of 0x0002 and of 0xDA7A,
# each spent once at the gate under its token key id; refused without the
# run's CA, and at the gate for a mode its key does not serve.
#   fetch_test.sh BIN_DIR WORKDIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/daemons.sh"

# The spent tokens of KEY under SCHEME in the store: what retire would drop.
spent() {
    "$bin/chaum-token" retire --scheme "$1" --key "$2" --store "$work/spent.db" 2>&1 |
        sed -n 's/.*it would drop \([0-9]*\) spent token.*/\1/p'
}

if [ "${1:-}" = "--inner" ]; then
    bin="$2" work="$3" sockets="$4"
    trap stop_daemons EXIT
    issuer_name="${CHAUM_TEST_ISSUER_URL#https://}"
    start_daemon issuer "$work" "$bin/chaum-issuer" --key "$work/blind.pem" \
        --key "$work/metadata.pem" --listen "unix:$sockets/issuer.sock" --socket-mode 0666 \
        --threads 2 --open-issuance --any-metadata
    start_daemon origin "$work" "$bin/chaum-origin" --issuer-name "$issuer_name" \
        --issuer-key "$work/blind.pub" --issuer-key "$work/metadata.pub" \
        --store "$work/spent.db" --listen "unix:$sockets/origin.sock" --socket-mode 0666 \
        --threads 2
    fetch=("$bin/chaum-token" fetch "$CHAUM_TEST_ORIGIN_URL" --cacert "$CHAUM_TEST_CA")
    expect 0 "${fetch[@]}" -v
    grep -q "GET https://$issuer_name/.well-known/private-token-issuer-directory: 200" \
        "$work/err.txt" || fail "the directory at the challenge's issuer: $(cat "$work/err.txt")"
    [ -s "$work/out.txt" ] || fail "the page's body is printed"
    [ "$(spent privacypass "$work/blind.pub")" = 1 ] || fail "one 0x0002 token spent"
    expect 0 "${fetch[@]}" --extensions-hex 000700010003010203
    [ "$(spent privacypass-metadata "$work/metadata.pub")" = 1 ] || fail "one 0xDA7A token spent"
    [ "$(spent privacypass "$work/blind.pub")" = 1 ] || fail "still one 0x0002 token spent"
    expect 69 "$bin/chaum-token" fetch "$CHAUM_TEST_ORIGIN_URL"
    grep -q -- '--cacert' "$work/err.txt" || fail "an unknown CA: $(cat "$work/err.txt")"
    # The issuer signs blindly whatever the mode; the gate checks the mode.
    expect 1 "${fetch[@]}" --scheme privacypass-zero
    grep -q 'answered 401' "$work/err.txt" || fail "a token of another mode: $(cat "$work/err.txt")"
    [ "$(spent privacypass "$work/blind.pub")" = 1 ] || fail "no token of another mode spent"
    echo "fetch through nginx: ok"
    exit 0
fi

bin="$1" work="$2"
keys="$here/../data/keys"
rm -rf "$work"
mkdir -p "$work"
sockets="$(mktemp -d /tmp/chaum-fetch.XXXXXX)"
chmod 755 "$sockets"
trap 'rm -rf "$sockets"' EXIT
cp "$keys/rsa-2048.pem" "$work/blind.pem"
{ echo "token-type: 0xDA7A"; cat "$keys/pbrsa-2048.pem"; } >"$work/metadata.pem"
chmod 600 "$work/blind.pem" "$work/metadata.pem"
"$bin/chaum-token" public-key --key "$keys/rsa-2048.pem" --out "$work/blind.pub"
{ echo "token-type: 0xDA7A"; "$bin/chaum-token" public-key --key "$keys/pbrsa-2048.pem" --out -; } \
    >"$work/metadata.pub"
"$bin/chaum-token" store init --store "$work/spent.db" >/dev/null
bash "$here/nginx.sh" run "$work/nginx" "unix:$sockets/issuer.sock" "unix:$sockets/origin.sock" \
    /auth -- bash "$0" --inner "$bin" "$work" "$sockets"
