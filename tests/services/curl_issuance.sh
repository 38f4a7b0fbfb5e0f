#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Tokens from chaum-issuer through curl: chaum-token's raw TokenRequest
# posted as it is, the answer saved as it comes and finalized with
# --format raw, for 0x0002, for 0xDA7A under an Extensions list, and an
# amortized batch of 0x0001. The
# issuer's answer is byte for byte the one `chaum-token sign --format raw`
# gives (an RSA blind signature is deterministic), and the token verifies;
# a request file of the tool's records is no TokenRequest to the issuer.
#   curl_issuance.sh BIN_DIR WORKDIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="$1" work="$2"
keys="$here/../data/keys"
tool="$bin/chaum-token"

command -v curl >/dev/null || { echo "skipped: no curl"; exit 77; }
rm -rf "$work"
mkdir -p "$work"
cd "$work"
source "$here/daemons.sh"
trap stop_daemons EXIT

{ echo "token-type: 0x0002"; cat "$keys/rsa-2048.pem"; } >blind.pem
{ echo "token-type: 0xDA7A"; cat "$keys/pbrsa-2048.pem"; } >metadata.pem
{ echo "token-type: 0x0001"; cat "$keys/voprf-p384.pem"; } >voprf.pem
chmod 600 blind.pem metadata.pem voprf.pem
"$tool" public-key --key blind.pem --out blind.pub
"$tool" public-key --key metadata.pem --out metadata.pub
"$tool" public-key --key voprf.pem --out voprf.pub

# An issuer that asks who may be issued tokens, and which metadata, is told
# that anyone may, and any.
open=(--open-issuance --any-metadata)
start_daemon issuer "$work" "$bin/chaum-issuer" --key blind.pem --key metadata.pem \
    --key voprf.pem --listen 127.0.0.1:0 --threads 2 "${open[@]}"
endpoint="http://$address/token-request"

# post FILE OUT: the file as the body of a token request; prints the status
# and the media type of the answer, which lands in OUT.
post() {
    curl -sS --data-binary @"$1" -H 'Content-Type: application/private-token-request' \
        "$endpoint" -o "$2" -w '%{http_code} %{content_type}'
}

# issue NAME KEY PUBLIC [OPTIONS...]: one token of the key's scheme through
# curl, checked against the tool's own signature.
issue() {
    local name="$1" key="$2" pub="$3"
    shift 3
    "$tool" challenge --issuer issuer.example --key "$pub" >"$name.www"
    "$tool" request --challenge @"$name.www" --key "$pub" --state "$name.state" \
        --out "$name-request.raw" --format raw "$@"
    local answer
    answer="$(post "$name-request.raw" "$name-response.raw")"
    [ "$answer" = "200 application/private-token-response" ] ||
        fail "$name: the issuer answered $answer: $(cat "$name-response.raw")"
    "$tool" sign --key "$key" --in "$name-request.raw" --out "$name-signed.raw" --format raw "$@"
    cmp -s "$name-response.raw" "$name-signed.raw" ||
        fail "$name: the issuer's response is not the tool's"
    "$tool" finalize --key "$pub" --state "$name.state" --in "$name-response.raw" \
        --out "$name.tok" --format raw
    "$tool" finalize --key "$pub" --state "$name.state" --in "$name-response.raw" \
        --out "$name.auth" --format raw,authorization
    for tokens in "$name.tok" "$name.auth"; do
        "$tool" verify --challenge @"$name.www" --key "$pub" --in "$tokens" --quiet |
            grep -qE '^[0-9a-f]{64}$' || fail "$name: $tokens does not verify"
    done
    echo "ok   $name"
}

issue blind blind.pem blind.pub
issue metadata metadata.pem metadata.pub --extensions-hex 000c000100080000000067748580

# An amortized batch of 0x0001: the tool's raw AmortizedBatchTokenRequest
# under its media type, the answer of the batch's, five tokens from it.
"$tool" challenge --issuer issuer.example --key voprf.pub >voprf.www
"$tool" request --challenge @voprf.www --key voprf.pub --state batch.state --out batch.raw \
    --format raw --count 5
answer="$(curl -sS --data-binary @batch.raw \
    -H 'Content-Type: application/private-token-amortized-batch-request' "$endpoint" \
    -o batch-response.raw -w '%{http_code} %{content_type}')"
[ "$answer" = "200 application/private-token-amortized-batch-response" ] ||
    fail "a batch: the issuer answered $answer: $(cat batch-response.raw)"
"$tool" finalize --key voprf.pub --state batch.state --in batch-response.raw --out batch.auth \
    --format raw,authorization
[ "$("$tool" verify --challenge @voprf.www --key voprf.pem --in batch.auth --quiet | sort -u |
    wc -l)" -eq 5 ] || fail "a batch: five tokens"
echo "ok   an amortized batch of 0x0001"

"$tool" request --challenge @blind.www --key blind.pub --state records.state --out records.req
answer="$(post records.req records.answer)"
[ "${answer%% *}" = 400 ] || fail "a request file of records: the issuer answered $answer"
echo "ok   a request file of records is refused"
