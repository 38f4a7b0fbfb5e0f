#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# chaum-issuer behind nginx with attesters (tests/services/nginx.sh): an
# attester with a client certificate that nginx verifies and forwards over
# the issuer's Unix socket, and examples/attester.py signing users in by a
# password file and forwarding their requests with the HMAC credential. An
# unattested client gets 401 (also one that forges the certificate headers
# through the public server), an attested one tokens up to its quota and
# then 429 with Retry-After, a 0xDA7A request outside the metadata policy
# 422; the issuer's metrics count each outcome per attester.
#   attester_test.sh BIN_DIR TOKENS_TOOL EXAMPLE WORKDIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/daemons.sh"

check() {
    [ "$2" = "$3" ] || fail "$1: wanted [$2], got [$3]"
    echo "ok   $1"
}

if [ "${1:-}" = "--inner" ]; then
    bin="$2" tokens="$3" example="$4" work="$5" sockets="$6"
    trap stop_daemons EXIT
    cd "$work"
    umask 077
    secret="$(openssl rand 32 | base64 | tr '+/' '-_' | tr -d '=\n')"
    fingerprint="$(openssl x509 -in "$CHAUM_TEST_ATTESTER_CERT" -noout -fingerprint -sha256)"
    cat >attesters.json <<JSON
{"attesters": [
  {"name": "edge", "certificate-sha256": "${fingerprint#*=}",
   "quota": {"window-seconds": 3600, "tokens-per-client": 3}},
  {"name": "example", "hmac-secret": "$secret",
   "quota": {"window-seconds": 3600, "tokens-per-client": 2}}]}
JSON
    echo "$secret" >example.secret
    echo '{"extensions": [{"type": 1, "values": ["010203"]}]}' >policy.json
    start_daemon issuer "$work" "$bin/chaum-issuer" --key blind.pem --key metadata.pem \
        --attesters attesters.json --metadata-policy policy.json --threads 2 \
        --listen "unix:$sockets/issuer.sock" --socket-mode 0660 --metrics-listen 127.0.0.1:0
    # The socket is nginx's alone: its group, no one else.
    [ "$(id -u)" -ne 0 ] || chgrp "${CHAUM_NGINX_USER:-www-data}" "$sockets/issuer.sock"
    metrics="$(sed -n 's/.* metrics on \([^ ]*\).*/\1/p' issuer.log)"

    "$tokens" --key blind.pem --request-out blind.req
    "$tokens" --key metadata.pem --request-out inside.req --extensions-hex 000700010003010203
    "$tokens" --key metadata.pem --request-out outside.req --extensions-hex 000700010003010204
    # post FILE URL CURL_ARGS...: the status of a token request of FILE.
    post() {
        local file="$1" url="$2"
        shift 2
        curl -sS -o answer.bin -D headers.txt -w '%{http_code}' --cacert "$CHAUM_TEST_CA" \
            -H 'Content-Type: application/private-token-request' --data-binary "@$file" "$@" \
            "$url/token-request"
    }
    mtls=(--cert "$CHAUM_TEST_ATTESTER_CERT" --key "$CHAUM_TEST_ATTESTER_KEY")
    public="$CHAUM_TEST_ISSUER_URL" attester="$CHAUM_TEST_ATTESTER_URL"

    check "unattested: 401" 401 "$(post blind.req "$public")"
    check "its reason" "no trusted attester vouches for this request" "$(cat answer.bin)"
    check "forged certificate headers through the public server: 401" 401 \
        "$(post blind.req "$public" -H "Chaum-Attester-Certificate: $(tr -d '\n' <"$CHAUM_TEST_ATTESTER_CERT")" \
            -H 'Chaum-Attester-Verify: SUCCESS' -H 'Chaum-Client: alice')"
    check "no client certificate at the attesters' server: nginx's 400" 400 \
        "$(post blind.req "$attester" -H 'Chaum-Client: alice')"
    for i in 1 2 3; do
        check "certificate attester, alice's token $i: 200" 200 \
            "$(post blind.req "$attester" "${mtls[@]}" -H 'Chaum-Client: alice')"
    done
    check "a token response" "application/private-token-response" \
        "$(sed -n 's/^Content-Type: \(.*\)\r$/\1/Ip' headers.txt)"
    check "alice's fourth: 429" 429 "$(post blind.req "$attester" "${mtls[@]}" -H 'Chaum-Client: alice')"
    retry="$(sed -n 's/^Retry-After: \([0-9]*\)\r$/\1/Ip' headers.txt)"
    [ -n "$retry" ] && [ "$retry" -ge 1 ] && [ "$retry" -le 3600 ] ||
        fail "Retry-After of the 429: [$retry]"
    echo "ok   its Retry-After: $retry s"
    check "0xDA7A outside the policy: 422" 422 \
        "$(post outside.req "$attester" "${mtls[@]}" -H 'Chaum-Client: carol')"
    check "0xDA7A inside the policy: 200" 200 \
        "$(post inside.req "$attester" "${mtls[@]}" -H 'Chaum-Client: carol')"

    echo password-of-alice | python3 "$example" add-user users alice
    start_daemon example "$work" python3 "$example" serve --users users --name example \
        --secret-file example.secret --issuer "$public/token-request" --cacert "$CHAUM_TEST_CA" \
        --listen 127.0.0.1:0
    front="http://$address"
    check "example attester, no password: 401" 401 "$(post blind.req "$front")"
    check "example attester, a wrong password: 401" 401 "$(post blind.req "$front" -u alice:guess)"
    for i in 1 2; do
        check "example attester, alice's token $i: 200" 200 \
            "$(post blind.req "$front" -u alice:password-of-alice)"
    done
    check "example attester, alice's third: 429" 429 \
        "$(post blind.req "$front" -u alice:password-of-alice)"
    grep -qi '^Retry-After: [0-9]' headers.txt || fail "the example passes Retry-After on"

    exposition="$(curl -sS "http://$metrics/metrics")"
    for line in 'attester="edge",outcome="issued"} 4' 'attester="edge",outcome="over_quota"} 1' \
        'attester="edge",outcome="refused"} 1' 'attester="example",outcome="issued"} 2' \
        'attester="example",outcome="over_quota"} 1'; do
        grep -qF "chaum_issuer_attester_tokens_total{$line" <<<"$exposition" ||
            fail "no [$line] in the metrics"
    done
    echo "ok   the outcomes per attester in the metrics"
    ! grep -q alice issuer.log || fail "a client's key in the log"
    ! grep -q alice <<<"$exposition" || fail "a client's key in the metrics"
    echo "attesters through nginx: ok"
    exit 0
fi

bin="$1" tokens="$2" example="$3" work="$4"
command -v python3 >/dev/null || { echo "python3 is not installed; skipped"; exit 77; }
keys="$here/../data/keys"
rm -rf "$work"
mkdir -p "$work"
sockets="$(mktemp -d /tmp/chaum-attest.XXXXXX)"
chmod 755 "$sockets"
trap 'rm -rf "$sockets"' EXIT
cp "$keys/rsa-2048.pem" "$work/blind.pem"
{ echo "token-type: 0xDA7A"; cat "$keys/pbrsa-2048.pem"; } >"$work/metadata.pem"
chmod 600 "$work/blind.pem" "$work/metadata.pem"
bash "$here/nginx.sh" run "$work/nginx" "unix:$sockets/issuer.sock" "unix:$sockets/origin.sock" \
    /auth -- bash "$0" --inner "$bin" "$tokens" "$example" "$work" "$sockets"
