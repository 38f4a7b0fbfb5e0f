#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The README's quick start as written: install the build packages that are
# missing, build the library and the two programs, run the self-test, which
# must print the line the README promises; then build the daemons as the
# README says to after it.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/readme.sh

command="$(readme_block '## Quick start')"
promise='chaum_test( 768 ) = ok'
readme_needs "It prints \`$promise\`. \`-k <bits>\` picks another key size (338 or"
echo "\$ $command"
out="$(bash -c "$command")"
echo "$out"
last="$(tail -1 <<<"$out")"
[ "$last" = "$promise" ] || { echo "the quick start ended with: $last" >&2; exit 1; }
echo "quick start ok: $last"

# Then the daemons, as the README says to build them after it.
services="$(grep -o '`bash .ci/install-packages.sh services[^`]*`' README.md | tr -d '`')"
[ -n "$services" ] || { echo "README: no command that builds the daemons" >&2; exit 1; }
echo "\$ $services"
bash -c "$services"
for daemon in chaum-issuer chaum-origin; do
    build/quick-start/$daemon --version
done
