#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Exactly once: PROCS processes redeem the same COUNT tokens at once, each in
# its own order, one call per token (or, with THREADS, that many threads per
# process through group commit). Of all the attempts exactly COUNT are
# accepted, one per token, and every other is told "already spent".
#   exactly_once.sh REDEEMER LOCATION PROCS COUNT WORKDIR [THREADS]
# LOCATION "sqlite" means a new SQLite file in WORKDIR, "@FILE" the location
# written in FILE; any other is the store's location as given.
set -euo pipefail
redeemer="$1" location="$2" procs="$3" count="$4" work="$5" threads="${6:-0}"

rm -rf "$work"
mkdir -p "$work"
case "$location" in
sqlite) location="$work/spent.db" ;;
@*) location="$(cat "${location#@}")" ;;
esac
key="$(od -An -tx1 -N32 /dev/urandom | tr -d ' \n')"

pids=()
for i in $(seq 1 "$procs"); do
    if [ "$threads" -gt 0 ]; then
        "$redeemer" group "$location" "$key" "$count" "$i" "$work/log.$i" "$threads" "$work/go" \
            >"$work/out.$i" 2>"$work/err.$i" &
    else
        "$redeemer" redeem "$location" "$key" "$count" "$i" "$work/log.$i" 1 "$work/go" \
            >"$work/out.$i" 2>"$work/err.$i" &
    fi
    pids+=($!)
done
touch "$work/go"

failed=0
for i in $(seq 1 "$procs"); do
    if ! wait "${pids[$((i - 1))]}"; then
        echo "redeemer $i failed: $(cat "$work/err.$i")"
        failed=1
    fi
done
[ "$failed" -eq 0 ] || exit 1

total=0
for i in $(seq 1 "$procs"); do
    read -r _ accepted _ spent <"$work/out.$i"
    [ $((accepted + spent)) -eq "$count" ] || { echo "redeemer $i answered $accepted + $spent of $count"; exit 1; }
    total=$((total + accepted))
    echo "redeemer $i: accepted $accepted, already spent $spent"
done
lines="$(cat "$work"/log.* | wc -l)"
distinct="$(cat "$work"/log.* | sort -n -u | wc -l)"
echo "accepted in all: $total of $count tokens ($lines logged, $distinct distinct)"
[ "$total" -eq "$count" ] && [ "$lines" -eq "$count" ] && [ "$distinct" -eq "$count" ] ||
    { echo "FAIL: every token must be accepted exactly once"; exit 1; }
rm -rf "$work"
