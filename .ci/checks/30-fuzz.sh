#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Every fuzz harness for 10 seconds on its seeds and corpus, two at a time
# (CONTRIBUTING's command): a smoke run that keeps every harness building and
# running; any finding fails CI. CONTRIBUTING says how to search for longer.
set -euo pipefail
cd "$(dirname "$0")/../.."
fuzz/run.sh "${CHAUM_FUZZ_SECONDS:-10}" "${CHAUM_FUZZ_JOBS:-2}"

# CONTRIBUTING's replay of one input: a seed, which must pass.
seed="$(find build/fuzz/seeds/load -type f | sort | head -1)"
build/fuzz/fuzz/fuzz_load "$seed"
