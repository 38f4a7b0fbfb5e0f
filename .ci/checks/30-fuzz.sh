#!/usr/bin/env bash
# Every fuzz harness for 30 seconds, two at a time; any finding fails CI.
set -euo pipefail
cd "$(dirname "$0")/../.."
fuzz/run.sh "${CHAUM_FUZZ_SECONDS:-30}" "${CHAUM_FUZZ_JOBS:-2}"
