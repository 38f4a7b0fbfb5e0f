#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Load on a service on loopback with wrk: requests per second and the p50
# and p99 latencies at the peak, then at given fractions of it.
#   load.sh --url URL [--script get|post|header_lines] [--arg KEY=VALUE]...
#           [--threads N] [--connections N] [--duration SECONDS]
#           [--cores LIST] [--service-pid PID --service-cores LIST]
#           [--rate R | --at FRACTIONS] [--statuses] [--allow-errors]
# --cores pins wrk to those CPUs (taskset's list, e.g. 8-11), --service-cores
# the service's every thread; keep them apart so that the client does not
# take the service's cores. --rate paces one run at R requests per second in
# total; --at 0.5,0.9 runs at the peak first, then at those fractions of the
# peak rate measured. Each run prints one line:
#   peak rps=23456.7 p50_ms=0.412 p99_ms=1.870 requests=234567 errors=0 non2xx=0
#   at_0.5 rate=11728.3 rps=11726.0 p50_ms=0.301 p99_ms=0.911 requests=... errors=0 non2xx=0
# --statuses adds the slowest answer and the answers by status to each line
# (" max_ms=... statuses=401:N,503:M"). It exits 1 when a run had socket
# errors or answers other than 2xx and 3xx, unless --allow-errors. The
# scripts are in this folder: lib.lua (pacing and the report) goes before
# the scenario's own, statuses.lua after it.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

die() {
    echo "load.sh: $*" >&2
    exit 64
}

url="" script=get threads=2 connections=32 duration=10 cores="" rate="" at="" allow_errors=0
statuses=0
service_pid="" service_cores=""
script_args=()
while [ $# -gt 0 ]; do
    case "$1" in
    --url) url="$2"; shift 2 ;;
    --script) script="$2"; shift 2 ;;
    --arg) script_args+=("$2"); shift 2 ;;
    --threads) threads="$2"; shift 2 ;;
    --connections) connections="$2"; shift 2 ;;
    --duration) duration="$2"; shift 2 ;;
    --cores) cores="$2"; shift 2 ;;
    --service-pid) service_pid="$2"; shift 2 ;;
    --service-cores) service_cores="$2"; shift 2 ;;
    --rate) rate="$2"; shift 2 ;;
    --at) at="$2"; shift 2 ;;
    --statuses) statuses=1; shift ;;
    --allow-errors) allow_errors=1; shift ;;
    *) die "unknown argument $1" ;;
    esac
done
[ -n "$url" ] || die "--url is required"
[ -f "$here/$script.lua" ] || die "no scenario $script (get, post, header_lines)"
[ -z "$rate" ] || [ -z "$at" ] || die "--rate and --at exclude each other"
command -v wrk >/dev/null || die "no wrk (install wrk)"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cat "$here/lib.lua" "$here/$script.lua" >"$work/script.lua"
[ "$statuses" -eq 0 ] || cat "$here/statuses.lua" >>"$work/script.lua"

if [ -n "$service_pid" ]; then
    [ -n "$service_cores" ] || die "--service-pid needs --service-cores"
    taskset -a -p -c "$service_cores" "$service_pid" >/dev/null
fi
pin=()
[ -z "$cores" ] || pin=(taskset -c "$cores")

failed=0
# run LABEL RATE: one wrk run, paced at RATE when it is not empty; prints
# the run's line and sets last_rps.
run() {
    local label="$1" pace="$2" out report prefix=""
    local extra=("threads=$threads")
    [ -z "$pace" ] || { extra+=("rate=$pace"); prefix="rate=$pace "; }
    out="$("${pin[@]}" wrk --threads "$threads" --connections "$connections" \
        --duration "${duration}s" --timeout 10s --script "$work/script.lua" "$url" \
        -- "${script_args[@]}" "${extra[@]}" 2>&1)" || { echo "$out" >&2; die "wrk failed"; }
    report="$(grep '^report ' <<<"$out" | tail -1)"
    [ -n "$report" ] || { echo "$out" >&2; die "wrk printed no report"; }
    echo "$label $prefix${report#report }"
    last_rps="$(sed -n 's/.* rps=\([0-9.]*\).*/\1/p' <<<"$report")"
    if ! grep -q ' errors=0 non2xx=0$' <<<"$report"; then
        failed=1
    fi
}

last_rps=""
if [ -n "$rate" ]; then
    run "at_rate" "$rate"
else
    run peak ""
    peak="$last_rps"
    IFS=',' read -r -a fractions <<<"$at"
    for f in "${fractions[@]}"; do
        [ -n "$f" ] || continue
        run "at_$f" "$(awk -v p="$peak" -v f="$f" 'BEGIN { printf "%.1f", p * f }')"
    done
fi
if [ "$failed" -ne 0 ] && [ "$allow_errors" -eq 0 ]; then
    echo "load.sh: a run had socket errors or failed answers" >&2
    exit 1
fi
