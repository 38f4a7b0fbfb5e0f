#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# chaum-issuer and chaum-origin behind nginx (tests/services/nginx.sh, TLS
# with the run's CA, auth_request to the origin in front of a static page),
# against @cloudflare/privacypass-ts through e2e.mjs, for 0x0002 and for
# 0xDA7A with an extension list; then the directory and a refused token
# request through nginx with curl.
#   e2e_test.sh BIN_DIR NODE_DIR WORKDIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

if [ "${1:-}" = "--inner" ]; then
    bin="$2" node_dir="$3" work="$4" sockets="$5"
    source "$here/daemons.sh"
    trap stop_daemons EXIT
    issuer_name="${CHAUM_TEST_ISSUER_URL#https://}"
    directory="$CHAUM_TEST_ISSUER_URL/.well-known/private-token-issuer-directory"
    start_daemon issuer "$work" "$bin/chaum-issuer" --key "$work/blind.pem" \
        --key "$work/metadata.pem" --listen "unix:$sockets/issuer.sock" --socket-mode 0666 \
        --threads 2 --open-issuance --any-metadata
    "$bin/chaum-token" store init --store "$work/spent.db"
    start_daemon origin "$work" "$bin/chaum-origin" --issuer-name "$issuer_name" \
        --issuer-directory "$directory" --directory-ca "$CHAUM_TEST_CA" \
        --store "$work/spent.db" --listen "unix:$sockets/origin.sock" --socket-mode 0666 \
        --threads 2
    wait_log "$work/origin.log" "accepting tokens of 2 issuer keys"
    node "$here/e2e.mjs" "$node_dir/node_modules" "$CHAUM_TEST_ORIGIN_URL"

    check() {
        if [ "$2" != "$3" ]; then
            echo "FAIL $1: wanted [$2], got [$3]" >&2
            exit 1
        fi
        echo "ok   $1"
    }
    ca="$CHAUM_TEST_CA"
    out="$(curl -sS -D - -o /dev/null --cacert "$ca" "$directory")"
    check "directory media type" "application/private-token-issuer-directory" \
        "$(sed -n 's/^Content-Type: \(.*\)\r$/\1/Ip' <<<"$out")"
    etag="$(sed -n 's/^ETag: \(.*\)\r$/\1/Ip' <<<"$out")"
    check "directory unchanged: 304" "304" "$(curl -sS -o /dev/null -w '%{http_code}' \
        --cacert "$ca" -H "If-None-Match: $etag" "$directory")"
    check "token request of another media type: 415" "415" "$(curl -sS -o /dev/null \
        -w '%{http_code}' --cacert "$ca" --data-binary x "$CHAUM_TEST_ISSUER_URL/token-request")"
    exit 0
fi

bin="$1" node_dir="$2" work="$3"
keys="$here/../data/keys"
status=0
bash "$here/node_packages.sh" "$node_dir" || status=$?
[ "$status" -eq 0 ] || exit "$status"
rm -rf "$work"
mkdir -p "$work"
sockets="$(mktemp -d /tmp/chaum-e2e.XXXXXX)"
chmod 755 "$sockets"
trap 'rm -rf "$sockets"' EXIT
cp "$keys/rsa-2048.pem" "$work/blind.pem"
{ echo "token-type: 0xDA7A"; cat "$keys/pbrsa-2048.pem"; } >"$work/metadata.pem"
chmod 600 "$work/blind.pem" "$work/metadata.pem"
bash "$here/nginx.sh" run "$work/nginx" "unix:$sockets/issuer.sock" "unix:$sockets/origin.sock" \
    /auth -- bash "$0" --inner "$bin" "$node_dir" "$work" "$sockets"
echo "end to end ok"
