#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A refusal reaches a client that is still sending: chaum-issuer answers a
# 1 MiB token request 413 before reading it, and the close lingers while
# the rest arrives, so that curl and Node's fetch read the 413 every time
# (a close with the body unread resets the connection, which can destroy
# the answer before the client reads it).
#   early_refusal_test.sh ISSUER WORKDIR
# Exits 77 (a skip) without node.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
issuer="$1" work="$2"
tries=20
body_bytes=$((1024 * 1024))
command -v node >/dev/null || { echo "early_refusal_test.sh: no node; skipped" >&2; exit 77; }

rm -rf "$work"
mkdir -p "$work"
source "$here/daemons.sh"
trap stop_daemons EXIT
cp "$here/../data/keys/rsa-2048.pem" "$work/issuer.pem"
chmod 600 "$work/issuer.pem"
start_daemon issuer "$work" "$issuer" --key "$work/issuer.pem" --open-issuance --listen 127.0.0.1:0 --threads 2
url="http://$address/token-request"

head -c "$body_bytes" /dev/zero >"$work/body"
seen=0
for _ in $(seq "$tries"); do
    status="$(curl -sS -o /dev/null -w '%{http_code}' -H 'Content-Type: application/private-token-request' \
        --data-binary "@$work/body" "$url" || true)"
    [ "$status" != 413 ] || seen=$((seen + 1))
done
echo "curl: 413 in $seen of $tries"
failed=0
[ "$seen" -eq "$tries" ] || failed=1
node "$here/early_refusal.mjs" "$url" "$body_bytes" "$tries" 413 || failed=1
stop_daemons
[ "$failed" -eq 0 ] && echo "ok: every 413 read" && exit 0
cat "$work/issuer.log" >&2
exit 1
