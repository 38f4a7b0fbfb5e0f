#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The README's quick start as written: install the build packages that are
# missing, build the library and the two programs, run the self-test, which
# must print the line the README promises.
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
