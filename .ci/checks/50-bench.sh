#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs every one of them once, briefly, so
# that they keep working. A failing operation fails the check; timings and the
# ratio table are printed for the log and never judged here; so is the
# instruction ratio of signing. The store's PostgreSQL benchmarks run against a
# server that the check starts, as the tests do.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake --preset bench --fresh
cmake --build --preset bench
bash tests/store/pg_server.sh run build/bench/postgresql \
    build/bench/bench/chaum_bench --benchmark_min_time=0.000001 --benchmark_color=false
# The instruction ratio of signing to the raw private-key operation, counted
# under callgrind (a measurement for the log, never judged here).
bench/instruction_ratio.sh 32
