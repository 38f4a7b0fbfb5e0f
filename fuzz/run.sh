#!/usr/bin/env bash
# Builds the fuzz preset and runs every harness for SECONDS seconds (default
# 30), JOBS at a time (default 1), on the seeds and a corpus kept under
# build/fuzz/corpus. Fails when any harness reports a finding; prints the
# executions and executions per second each one reached.
#   fuzz/run.sh [SECONDS [JOBS [HARNESS...]]]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-30}"
jobs="${2:-1}"
shift $(($# > 2 ? 2 : $#))
harnesses=("$@")
if [ ${#harnesses[@]} -eq 0 ]; then
    harnesses=(read_bn read_blob read_bn_vector read_bits load sign unblind verify
        blindrsa_blind_sign blindrsa_finalize blindrsa_verify blindrsa_load blindrsa_info)
fi

build=build/fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "${CHAUM_BUILD_JOBS:-4}"

rm -rf "$build/seeds" "$build/logs" "$build/artifacts"
mkdir -p "$build/logs" "$build/artifacts"
"$build/fuzz/fuzz_make_seeds" "$build/seeds"
"$build/fuzz/fuzz_blindrsa_seeds" "$build/seeds"

run_one() {
    local name="$1"
    mkdir -p "$build/corpus/$name"
    "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/$name-" "$build/corpus/$name" "$build/seeds/$name" \
        >"$build/logs/$name.log" 2>&1
}

pids=()
names=()
status=0
wait_oldest() {
    if ! wait "${pids[0]}"; then
        echo "fuzz_${names[0]}: FINDING (see $build/logs/${names[0]}.log)"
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
    log="$build/logs/$name.log"
    execs=$(awk '/stat::number_of_executed_units/ {print $2}' "$log" | tail -1)
    rate=$(awk '/stat::average_exec_per_sec/ {print $2}' "$log" | tail -1)
    printf '%-16s %14s %12s\n' "$name" "${execs:-?}" "${rate:-?}"
done
if [ -n "$(ls -A "$build/artifacts")" ]; then
    echo "findings:"
    ls "$build/artifacts"
    status=1
fi
exit "$status"
