#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The npm packages of tests/interop (@cloudflare/privacypass-ts and
# blindrsa-ts, pinned by its lockfile) installed into DEST with npm ci, for
# the services' end-to-end test; again only when the lockfile changed.
#   node_packages.sh DEST
# Exits 77 (a skip) without node and npm, which only CI's packages bring.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
dest="$1"
lock="$here/../interop/package-lock.json"
command -v node >/dev/null && command -v npm >/dev/null ||
    { echo "node_packages.sh: no node and npm (install nodejs npm); skipped" >&2; exit 77; }
mkdir -p "$dest"
if [ -d "$dest/node_modules" ] && cmp -s "$lock" "$dest/package-lock.json"; then
    echo "node packages up to date"
    exit 0
fi
cp "$here/../interop/package.json" "$lock" "$dest/"
(cd "$dest" && npm ci --no-audit --no-fund --loglevel=error)
echo "node packages installed"
