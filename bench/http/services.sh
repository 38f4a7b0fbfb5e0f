#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The HTTP services under load, against the library on the same cores in the
# same run, on 2048-bit keys:
#   issuer  token requests answered per second by chaum-issuer on T worker
#           threads, against the library's BlindSign on T threads, for each
#           T of --issuer-threads (goal >= 0.95);
#   origin  tokens accepted per second by chaum-origin on T worker threads
#           on a PostgreSQL store, against the library's verification and
#           the store's insert on T threads on the same store (goal >= 0.6);
#   idle    the resident memory an idle kept-alive connection costs
#           chaum-issuer: 1,000 connections that each had one answer, RSS
#           before and after (goal <= 28 KB), beside a plain Node.js HTTP
#           server's when node is there;
# with p50 and p99 latencies at 50% and 90% of each peak (the issuer's at
# T). Each peak is compared with the mean of its baseline run just before
# and just after it. wrk runs on other cores than the service (and the
# server of the store on others again, when there are enough).
#   services.sh [--build DIR] [--threads T] [--issuer-threads LIST]
#               [--duration SECONDS] [--wrk-threads N] [--connections N]
#               [--cores LIST] [--judge]
# LIST is comma-separated (default 1,2,4). DIR is a build tree with
# chaum-issuer, chaum-origin, chaum-token, chaum_test_tokens,
# chaum_http_baseline and chaum_http_idle (default build/default). It prints
# one line per measurement, then a table of ratios; --judge exits 1 when a
# ratio misses its goal (without it, only a failed run fails). --cores gives
# the CPUs to use, in taskset's list form (default: those this shell may run
# on): the service takes the first T, wrk the next, the store server two
# more.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"

die() {
    echo "services.sh: $*" >&2
    exit 64
}

build="$root/build/default" threads=4 duration=5 wrk_threads=2 connections=32 judge=0 cores=""
issuer_threads=1,2,4
while [ $# -gt 0 ]; do
    case "$1" in
    --build) build="$(cd "$2" && pwd)"; shift 2 ;;
    --threads) threads="$2"; shift 2 ;;
    --issuer-threads) issuer_threads="$2"; shift 2 ;;
    --duration) duration="$2"; shift 2 ;;
    --wrk-threads) wrk_threads="$2"; shift 2 ;;
    --connections) connections="$2"; shift 2 ;;
    --cores) cores="$2"; shift 2 ;;
    --judge) judge=1; shift ;;
    *) die "unknown argument $1" ;;
    esac
done
for program in chaum-issuer chaum-origin chaum-token; do
    [ -x "$build/$program" ] || die "no $build/$program (cmake --build --preset bench-services)"
done
tokens_tool="$build/tests/services/chaum_test_tokens"
baseline="$build/bench/http/chaum_http_baseline"
idle_tool="$build/bench/http/chaum_http_idle"
[ -x "$tokens_tool" ] && [ -x "$baseline" ] && [ -x "$idle_tool" ] ||
    die "no chaum_test_tokens, chaum_http_baseline or chaum_http_idle in $build"

# The cores: the service's first, then wrk's, then the store server's; on a
# machine of too few cores they overlap, and the report says so.
[ -n "$cores" ] || cores="$(taskset -pc $$ | sed 's/.*: //')"
mapfile -t cpus < <(tr ',' '\n' <<<"$cores" |
    awk -F- '{ if (NF == 2) for (i = $1; i <= $2; i++) print i; else print $1 }')
take() {
    local from="$1" count="$2" out=() i
    for ((i = 0; i < count; i++)); do out+=("${cpus[$(((from + i) % ${#cpus[@]}))]}"); done
    local IFS=,
    echo "${out[*]}"
}
service_cores="$(take 0 "$threads")"
wrk_cores="$(take "$threads" "$wrk_threads")"
store_cores="$(take $((threads + wrk_threads)) 2)"
shared=""
[ ${#cpus[@]} -ge $((threads + wrk_threads + 2)) ] ||
    shared=" (only ${#cpus[@]} cores: the service, wrk and the store share some)"
echo "cores: service $service_cores, wrk $wrk_cores, store server $store_cores$shared"

work="$(mktemp -d)"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    bash "$root/tests/store/pg_server.sh" stop "$work/pg" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"

source "$root/tests/services/daemons.sh"
# start NAME PROGRAM ARGS...: the service on its cores, its address in
# $address and its process in $pid.
start() {
    local name="$1"
    shift
    start_daemon "$name" "$work" taskset -c "$service_cores" "$@" || die "$name did not start"
    pids+=("$pid")
}
stop() {
    kill "$pid"
    wait "$pid" || die "a service did not stop cleanly"
}
field() { sed -n "s/.* $1=\([0-9.]*\).*/\1/p" <<<"$2" | head -1; }
load() { bash "$here/load.sh" --threads "$wrk_threads" --connections "$connections" \
    --duration "$duration" --cores "$wrk_cores" --service-pid "$pid" \
    --service-cores "$service_cores" "$@"; }

key="$work/issuer.pem"
cp "$root/tests/data/keys/rsa-2048.pem" "$key"
chmod 600 "$key"
"$tokens_tool" --key "$key" --request-out "$work/request.bin"

mean() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (a + b) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
ms() { echo "$(field p50_ms "$1") / $(field p99_ms "$1")"; }
# sign_baseline T: BlindSign's rate on T threads on the service's cores.
sign_baseline() {
    local out
    out="$(taskset -c "$service_cores" "$baseline" sign --key "$key" --request "$work/request.bin" \
        --threads "$1" --seconds "$duration")"
    echo "$out" >&2
    field ops_per_s "$out"
}

# Each service's peak is measured between two runs of its baseline, whose
# mean it is compared with, so that a machine whose load drifts moves both.
paced() { awk -v p="$1" -v f="$2" 'BEGIN { printf "%.1f", p * f }'; }
post=(--script post --arg "body=$work/request.bin" --arg type=application/private-token-request)
issuer_rows=()
issuer_ratios=()
for t in ${issuer_threads//,/ }; do
    service_cores="$(take 0 "$t")"
    echo "== issuer: BlindSign on $t threads, chaum-issuer --threads $t, BlindSign again"
    sign_before="$(sign_baseline "$t")"
    start issuer "$build/chaum-issuer" --key "$key" --open-issuance --threads "$t" --listen 127.0.0.1:0
    url=(--url "http://$address/token-request")
    out="$(load "${url[@]}" "${post[@]}")"
    echo "$out"
    issuer_peak="$(field rps "$out")"
    sign_after="$(sign_baseline "$t")"
    sign_rate="$(mean "$sign_before" "$sign_after")"
    latency="| | |"
    if [ "$t" = "$threads" ]; then
        issuer_50="$(load "${url[@]}" "${post[@]}" --rate "$(paced "$issuer_peak" 0.5)" |
            sed 's/^at_rate/at_0.5/')"
        echo "$issuer_50"
        issuer_90="$(load "${url[@]}" "${post[@]}" --rate "$(paced "$issuer_peak" 0.9)" |
            sed 's/^at_rate/at_0.9/')"
        echo "$issuer_90"
        latency="| $(ms "$issuer_50") | $(ms "$issuer_90") |"
    fi
    stop
    issuer_ratio="$(ratio "$issuer_peak" "$sign_rate")"
    issuer_ratios+=("$issuer_ratio")
    issuer_rows+=("| chaum-issuer token requests, BlindSign | $t | $issuer_peak | $sign_rate | $issuer_ratio | >= 0.95 $latency")
done
service_cores="$(take 0 "$threads")"

# The resident memory of idle kept-alive connections: chaum-issuer's, then
# a plain Node.js server's on the same cores.
echo "== idle: 1000 kept-alive connections to chaum-issuer --threads $threads"
start issuer "$build/chaum-issuer" --key "$key" --open-issuance --threads "$threads" --listen 127.0.0.1:0
idle_out="$("$idle_tool" --address "$address" --pid "$pid" --connections 1000 \
    --path /.well-known/private-token-issuer-directory)"
echo "$idle_out"
idle_bytes="$(field bytes_per_connection "$idle_out")"
stop
node_idle_bytes="none"
if command -v node >/dev/null; then
    echo "== idle: 1000 kept-alive connections to a Node.js HTTP server"
    start node node "$here/idle_server.mjs"
    out="$("$idle_tool" --address "$address" --pid "$pid" --connections 1000)"
    echo "$out"
    node_idle_bytes="$(field bytes_per_connection "$out")"
    stop
fi

echo "== origin: verification and insert on $threads threads, chaum-origin --threads $threads, the same again"
taskset -c "$store_cores" bash "$root/tests/store/pg_server.sh" start "$work/pg" >/dev/null
store="$(cat "$work/pg/url")"
"$build/chaum-token" store init --store "$store" >/dev/null
mint() { "$tokens_tool" --key "$key" --count "$1" --threads "${#cpus[@]}" >"$2"; }
# A first measure on a few tokens sizes the batches of each run.
mint 2000 "$work/calibrate"
out="$(taskset -c "$service_cores" "$baseline" redeem --key "$key" --tokens "$work/calibrate" \
    --store "$store" --threads "$threads")"
estimate="$(field ops_per_s "$out")"
count() { awk -v r="$estimate" -v d="$duration" -v f="$1" 'BEGIN { printf "%d", r * d * f + 1000 }'; }
mint "$(count 1.2)" "$work/before"
mint "$(count 1.2)" "$work/after"
redeem_baseline() {
    local out
    out="$(taskset -c "$service_cores" "$baseline" redeem --key "$key" --tokens "$1" \
        --store "$store" --threads "$threads")"
    echo "$out" >&2
    field ops_per_s "$out"
}
redeem_before="$(redeem_baseline "$work/before")"
# The peak run must not run out of tokens (a token sent again is answered
# 401, a failed answer): its batch is sized on the faster of the two
# measures so far, twice over, since a few tokens measure a slow start.
estimate="$(awk -v a="$estimate" -v b="$redeem_before" 'BEGIN { print (a > b ? a : b) }')"
mint "$(count 2)" "$work/peak"
"$build/chaum-token" public-key --key "$key" --out "$work/issuer.pub"
start origin "$build/chaum-origin" --issuer-name issuer.test --issuer-key "$work/issuer.pub" --store "$store" \
    --threads "$threads" --listen 127.0.0.1:0
out="$(load --url "http://$address/auth" --script header_lines --arg "lines=$work/peak")"
echo "$out"
origin_peak="$(field rps "$out")"
redeem_after="$(redeem_baseline "$work/after")"
redeem_rate="$(mean "$redeem_before" "$redeem_after")"
at_rate() {
    local fraction="$1" rate
    rate="$(paced "$origin_peak" "$fraction")"
    "$tokens_tool" --key "$key" --count \
        "$(awk -v r="$rate" -v d="$duration" 'BEGIN { printf "%d", r * d * 1.2 + 1000 }')" \
        --threads "${#cpus[@]}" >"$work/at_$fraction"
    load --url "http://$address/auth" --script header_lines --arg "lines=$work/at_$fraction" \
        --rate "$rate" | sed "s/^at_rate/at_$fraction/"
}
origin_50="$(at_rate 0.5)"
echo "$origin_50"
origin_90="$(at_rate 0.9)"
echo "$origin_90"
stop

origin_ratio="$(ratio "$origin_peak" "$redeem_rate")"
echo
echo "| service, against | threads | peak/s | baseline/s | ratio | goal | p50 / p99 ms at 50% | p50 / p99 ms at 90% |"
echo "|---|---|---|---|---|---|---|---|"
for row in "${issuer_rows[@]}"; do echo "$row"; done
echo "| chaum-origin tokens accepted, verification and PostgreSQL insert | $threads | $origin_peak | $redeem_rate | $origin_ratio | >= 0.6 | $(ms "$origin_50") | $(ms "$origin_90") |"
missed=0
for r in "${issuer_ratios[@]}"; do
    awk -v r="$r" 'BEGIN { exit !(r >= 0.95) }' || { echo "issuer ratio $r below 0.95"; missed=1; }
done
awk -v r="$origin_ratio" 'BEGIN { exit !(r >= 0.6) }' || { echo "origin ratio below 0.6"; missed=1; }
echo
echo "| idle kept-alive connection | chaum-issuer bytes | Node.js bytes | goal |"
echo "|---|---|---|---|"
echo "| 1000 connections, RSS before and after | $idle_bytes | $node_idle_bytes | <= 28672 |"
awk -v b="$idle_bytes" 'BEGIN { exit !(b <= 28672) }' || { echo "idle connection over 28 KB"; missed=1; }
[ "$judge" -eq 0 ] || [ "$missed" -eq 0 ]
