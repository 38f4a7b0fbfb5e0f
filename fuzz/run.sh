#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Builds the fuzz preset and runs every harness for SECONDS seconds (default
# 30), JOBS at a time (default 1), on the seeds and a corpus kept under
# build/fuzz/corpus. Fails when any harness reports a finding. Says when each
# harness starts, its executions so far at least every
# CHAUM_FUZZ_REPORT_SECONDS (default 30), and when it finishes with its
# result; then prints the executions and executions per second of each.
#   fuzz/run.sh [SECONDS [JOBS [HARNESS...]]]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-30}"
jobs="${2:-1}"
shift $(($# > 2 ? 2 : $#))
harnesses=("$@")
every_harness=0
if [ ${#harnesses[@]} -eq 0 ]; then
    every_harness=1
    harnesses=(read_bn read_blob read_bn_vector read_bits load sign unblind verify
        blindrsa_blind_sign blindrsa_finalize blindrsa_verify blindrsa_load blindrsa_info
        privacypass_challenge privacypass_extensions privacypass_request privacypass_token
        privacypass_state privacypass_header privacypass_key privacypass_private_request
        privacypass_private_response privacypass_private_token privacypass_generic
        privacypass_varint
        voprf_element voprf_scalar voprf_state voprf_response
        record_file base64_lines header state_file authorization_text fetch_directory
        fetch_headers issuer_directory origin_gate origin_directory_headers key_file
        attester_file attester_credential metadata_policy request_head router header_values)
fi

build=build/fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${CHAUM_BUILD_JOBS:-4}"

# The tool's and the services' harnesses exist only where their libraries
# were found; of the whole list, those not built are named and passed over.
if [ "$every_harness" -eq 1 ]; then
    built=()
    for name in "${harnesses[@]}"; do
        if [ -x "$build/fuzz/fuzz_$name" ]; then
            built+=("$name")
        else
            echo "fuzz_$name: not built here (a library it needs is missing), passed over"
        fi
    done
    harnesses=("${built[@]}")
fi

rm -rf "$build/seeds" "$build/logs" "$build/artifacts"
mkdir -p "$build/logs" "$build/artifacts"
"$build/fuzz/fuzz_make_seeds" "$build/seeds"
"$build/fuzz/fuzz_blindrsa_seeds" "$build/seeds"
"$build/fuzz/fuzz_privacypass_seeds" "$build/seeds"
"$build/fuzz/fuzz_voprf_seeds" "$build/seeds"
"$build/fuzz/fuzz_records_seeds" "$build/seeds"
[ ! -x "$build/fuzz/fuzz_services_seeds" ] || "$build/fuzz/fuzz_services_seeds" "$build/seeds"

# libFuzzer reports its executions only at exit, so a harness runs in legs of
# at most $report seconds on the same corpus, and each leg's count is
# reported as it ends.
report="${CHAUM_FUZZ_REPORT_SECONDS:-30}"
run_one() {
    local name="$1" log="$build/logs/$name.log" leg_log="$build/logs/$name.leg"
    local done=0 execs=0 leg
    mkdir -p "$build/corpus/$name"
    : >"$log"
    echo "fuzz_$name: started, $seconds s"
    while [ "$done" -lt "$seconds" ]; do
        leg=$((seconds - done < report ? seconds - done : report))
        if ! "$build/fuzz/fuzz_$name" -max_total_time="$leg" -timeout=10 -print_final_stats=1 \
            -artifact_prefix="$build/artifacts/$name-" "$build/corpus/$name" \
            "$build/seeds/$name" >"$leg_log" 2>&1; then
            cat "$leg_log" >>"$log"
            echo "fuzz_$name: finished after $done s: FINDING (see $log)"
            return 1
        fi
        cat "$leg_log" >>"$log"
        done=$((done + leg))
        execs=$((execs + $(awk '/stat::number_of_executed_units/ {n = $2} END {print n + 0}' "$leg_log")))
        echo "fuzz_$name: $execs executions in $done of $seconds s"
    done
    rm -f "$leg_log"
    echo "$execs" >"$build/logs/$name.executions"
    echo "fuzz_$name: finished, no finding"
}

pids=()
names=()
status=0
wait_oldest() {
    if ! wait "${pids[0]}"; then
        status=1
    fi
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
}
for name in "${harnesses[@]}"; do
    run_one "$name" &
    pids+=($!)
    names+=("$name")
    if [ ${#pids[@]} -ge "$jobs" ]; then
        wait_oldest
    fi
done
while [ ${#pids[@]} -gt 0 ]; do
    wait_oldest
done

printf '%-16s %14s %12s\n' harness executions 'execs/s'
for name in "${harnesses[@]}"; do
    execs="$(cat "$build/logs/$name.executions" 2>/dev/null || echo '?')"
    rate='?'
    [ "$execs" = "?" ] || rate=$((execs / (seconds > 0 ? seconds : 1)))
    printf '%-16s %14s %12s\n' "$name" "$execs" "$rate"
done
if [ -n "$(ls -A "$build/artifacts")" ]; then
    echo "findings:"
    ls "$build/artifacts"
    status=1
fi
exit "$status"
