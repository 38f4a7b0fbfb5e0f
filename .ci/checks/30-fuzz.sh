#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Every fuzz harness for 30 seconds, two at a time (the README's command);
# any finding fails CI.
set -euo pipefail
cd "$(dirname "$0")/../.."
fuzz/run.sh "${CHAUM_FUZZ_SECONDS:-30}" "${CHAUM_FUZZ_JOBS:-2}"

# The README's replay of one input: a seed, which must pass.
seed="$(find build/fuzz/seeds/load -type f | sort | head -1)"
build/fuzz/fuzz/fuzz_load "$seed"
