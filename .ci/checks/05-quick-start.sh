#!/usr/bin/env bash
# The README's quick start as written: configure, build, run the self-test,
# which must print the line the README promises.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/readme.sh

command="$(readme_block '## Quick start')"
promise='chaum_test( 768 ) = ok'
readme_needs "It prints \`$promise\`. \`-k <bits>\` picks another key size (338 or"
echo "\$ $command"
out="$(bash -c "$command" | tee /dev/stderr | tail -1)"
[ "$out" = "$promise" ] || { echo "the quick start printed: $out" >&2; exit 1; }
echo "quick start ok: $out"
