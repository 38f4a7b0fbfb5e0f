#!/usr/bin/env bash
# Interoperability with @cloudflare/blindrsa-ts, pinned by
# tests/interop/package-lock.json: both directions of every RFC 9474 variant
# and of partially blind RSA under two info strings, each side verifying the
# other's signatures and refusing them under the wrong info, message or key.
set -euo pipefail
cd "$(dirname "$0")/../.."
peer=build/default/tests/interop/blindrsa_peer
tool=build/default/chaum-token
[ -x "$peer" ] || { cmake --preset default && cmake --build --preset default -j 4; }

cd tests/interop
npm ci --no-audit --no-fund --loglevel=error
node interop.mjs "../../$peer" ../data/keys "../../$tool"
