#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The performance guide's benchmark command (docs/performance.md), every
# benchmark shortened to brief runs, so that they keep working: a failing
# operation fails the check, and those timings and the full ratio table are
# printed for the log, not judged. Then
# the signing ratios are measured properly and held to their goals, twice:
# once on the CPU as it is and once with AVX-512 IFMA masked, the other path
# of 2048-bit keys (on a CPU without IFMA both runs take the same path). A
# ratio that misses is measured again up to twice before the check fails
# (chaum_bench --judge). Then the instruction count of signing, under
# callgrind, against its bound; the store's batches against plain INSERTs,
# held to theirs on both back ends. Last, the HTTP services under load, briefly
# and on one worker thread: a failed run fails the check, a ratio does not.
# The store's PostgreSQL benchmarks run against a server that the check
# starts, as the tests do. Everything runs from the default preset's tree,
# which the test command built (RelWithDebInfo: -O2, NDEBUG), so the
# benchmarks need no build of their own.
set -euo pipefail
cd "$(dirname "$0")/../.."

# The minimal time is read when the tree is configured: the tree is
# configured again without it at the end, as the test command left it.
CHAUM_BENCH_MIN_TIME=0.000001 cmake --workflow --preset bench
trap 'cmake --preset default >/dev/null' EXIT

bench=build/default/bench/chaum_bench
signing='^((chaum_sign|blindrsa_blind_sign|blindrsa_pb_blind_sign)(_8_threads)?_vs_rsa_private_(raw|own_keys)|token_sign_batch_vs_rsa_private_threads)/'
judge() {
    "$bench" --judge --benchmark_filter="$signing" --benchmark_min_time=0.3 \
        --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
}
echo "== signing ratios, the CPU as it is"
judge
echo "== signing ratios, AVX-512 IFMA masked (OPENSSL_ia32cap=:~0x200000)"
OPENSSL_ia32cap=":~0x200000" judge

bench/instruction_ratio.sh 32

echo "== the store's batches against plain INSERTs in the same batches, on a server of the check's own"
bash tests/store/pg_server.sh run build/default/bench/postgresql-judge "$bench" --judge \
    --benchmark_filter='^store_batch_' --benchmark_min_time=0.3 --benchmark_repetitions=3 \
    --benchmark_report_aggregates_only=true

echo "== the HTTP services under load, briefly"
cmake --build --preset bench-services
bash bench/http/services.sh --build build/default --threads 1 --duration 1 --wrk-threads 1 \
    --connections 8
