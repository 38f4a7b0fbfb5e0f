#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Interoperability with @cloudflare/blindrsa-ts and @cloudflare/privacypass-ts,
# pinned by tests/interop/package-lock.json: both directions of every RFC 9474
# variant and of partially blind RSA under two info strings; then Privacy
# Pass tokens of type 0x0002 in both modes and 0xDA7A under two extension
# lists, each client against the other's issuer, each origin on the other's
# tokens, each side's header values parsed by the other, and the refusals;
# blindrsa-ts verifies the tokens of chaum-token's files after their header,
# chaum-token redeems privacypass-ts's tokens and privacypass-ts verifies its;
# and chaum-token fetch gets a token from a privacypass-ts issuer served by
# Node and spends it at chaum-origin, and gets pages from a Node origin;
# privacypass-ts's clients get tokens of 0x0001, and generic batches of
# 0x0001 and 0x0002, from chaum-issuer over HTTP, and spend the 0x0001 tokens
# at chaum-origin, which holds the issuer's private key.
set -euo pipefail
cd "$(dirname "$0")/../.."
peers=(build/default/tests/interop/blindrsa_peer build/default/tests/interop/privacypass_peer)
tool=build/default/chaum-token
for peer in "${peers[@]}"; do
    [ -x "$peer" ] || { cmake --preset default && cmake --build --preset default -j 4; break; }
done

cd tests/interop
npm ci --no-audit --no-fund --loglevel=error
node interop.mjs "../../${peers[0]}" ../data/keys "../../$tool"
node interop_privacypass.mjs "../../${peers[1]}" ../data/keys "../../$tool"
origin=()
[ -x ../../build/default/chaum-origin ] && origin=(../../build/default/chaum-origin)
node fetch_privacypass.mjs "../../$tool" ../data/keys "${origin[@]}"
issuer=../../build/default/chaum-issuer
if [ -x "$issuer" ]; then
    node http_privacypass.mjs "$issuer" "../../$tool" ../data/keys "${origin[@]}"
else
    echo "http_privacypass.mjs skipped: this build has no chaum-issuer (CHAUM_BUILD_SERVICES)"
fi
