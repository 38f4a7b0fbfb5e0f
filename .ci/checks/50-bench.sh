#!/usr/bin/env bash
# The README's benchmark command, every benchmark shortened to brief runs,
# so that they keep working. A failing operation fails the check; timings and the
# ratio table are printed for the log and never judged here; so is the
# instruction ratio of signing. The store's PostgreSQL benchmarks run against a
# server that the check starts, as the tests do.
set -euo pipefail
cd "$(dirname "$0")/../.."

CHAUM_BENCH_MIN_TIME=0.000001 cmake --workflow --preset bench --fresh
# The instruction ratio of signing to the raw private-key operation, counted
# under callgrind (a measurement for the log, never judged here).
bench/instruction_ratio.sh 32
