#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Crashes: redeemers are killed with SIGKILL in the middle of their run (and a
# PostgreSQL server is stopped with an immediate shutdown and started again);
# a second round then redeems every token. No token is accepted twice over
# both rounds, so every token a killed process was told "accepted" stays
# spent, and at the end every token is spent. With THREADS above 0 every
# redeemer redeems on that many threads through group commit, so that the
# kill and the shutdown find groups in flight.
#   crash.sh REDEEMER sqlite|postgresql PROCS COUNT WORKDIR THREADS [PG_SERVER_SCRIPT]
# For postgresql the test starts a server of its own in WORKDIR, since the
# crash would disturb other tests on a shared one, and a store opened before
# the crash must go on working after it.
set -euo pipefail
redeemer="$1" backend="$2" procs="$3" count="$4" work="$5" threads="$6" pg_server="${7:-}"

rm -rf "$work"
mkdir -p "$work"
if [ "$backend" = postgresql ]; then
    bash "$pg_server" start "$work/server"
    trap 'bash "$pg_server" stop "$work/server"' EXIT
    location="$(cat "$work/server/url")"
else
    location="$work/spent.db"
fi
key="$(od -An -tx1 -N32 /dev/urandom | tr -d ' \n')"

# round NAME: PROCS redeemers over all tokens, each in its own order.
start_round() {
    local name="$1"
    pids=()
    local mode=(redeem) extra=()
    if [ "$threads" -gt 0 ]; then
        mode=(group)
        extra=("$threads")
    fi
    for i in $(seq 1 "$procs"); do
        "$redeemer" "${mode[@]}" "$location" "$key" "$count" "$((RANDOM + 1))" \
            "$work/log.$name.$i" "${extra[@]}" >"$work/out.$name.$i" 2>"$work/err.$name.$i" &
        pids+=($!)
    done
}

# state PID: the process's state letter (T stopped, Z ended), empty once it
# is gone.
state() {
    awk '{print $3}' "/proc/$1/stat" 2>/dev/null || true
}

if [ "$backend" = postgresql ]; then
    "$redeemer" outlive "$location" "$key" "$work/outlive.ready" "$work/outlive.go" "$threads" \
        >"$work/outlive.out" 2>&1 &
    outlive_pid=$!
    for _ in $(seq 1 2000); do
        [ -e "$work/outlive.ready" ] && break
        sleep 0.005
    done
fi

# Each redeemer of the first round stops itself once it has logged its share
# of a tenth of the tokens, so that every one of them still has most of its
# work ahead when the crash comes, however fast the machine.
CHAUM_TEST_STOP_AFTER=$((count / 10 / procs + 1)) start_round killed
for pid in "${pids[@]}"; do
    while [ "$(state "$pid")" != T ]; do
        case "$(state "$pid")" in
        Z | "") echo "FAIL: redeemer $pid ended before the crash: $(cat "$work"/err.killed.*)"; exit 1 ;;
        esac
        sleep 0.005
    done
done
# Half the redeemers die where they stopped. The others go on, and the server
# goes down under them, so that they lose their connection mid-run; whatever
# still runs is killed too.
half=$((procs / 2))
{ kill -KILL "${pids[@]:0:$half}" || true; } 2>/dev/null
kill -CONT "${pids[@]:$half}"
if [ "$backend" = postgresql ]; then
    bash "$pg_server" crash "$work/server"
    echo "server stopped with an immediate shutdown under running redeemers, started again"
else
    sleep 0.02
fi
{
    kill -KILL "${pids[@]}" || true
    for pid in "${pids[@]}"; do
        wait "$pid" || true
    done
} 2>/dev/null
echo "killed $procs redeemers with $(cat "$work"/log.killed.* | wc -l) acceptances logged"

if [ "$backend" = postgresql ]; then
    touch "$work/outlive.go"
    wait "$outlive_pid" || { echo "FAIL: a store opened before the crash: $(cat "$work/outlive.out")"; exit 1; }
    echo "a store opened before the crash redeems after it: $(cat "$work/outlive.out")"
fi

start_round after
for i in $(seq 1 "$procs"); do
    wait "${pids[$((i - 1))]}" || { echo "redeemer $i failed after the crash: $(cat "$work/err.after.$i")"; exit 1; }
done

lines="$(cat "$work"/log.* | wc -l)"
distinct="$(cat "$work"/log.* | sort -n -u | wc -l)"
spent="$("$redeemer" spent "$location" "$key" "$count" | awk '{print $2}')"
echo "acceptances over both rounds: $lines ($distinct distinct); spent at the end: $spent of $count"
[ "$lines" -eq "$distinct" ] || { echo "FAIL: a token was accepted twice"; exit 1; }
[ "$spent" -eq "$count" ] || { echo "FAIL: tokens were lost"; exit 1; }
