#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The HTTP services under load, against the library and a Node.js origin on
# the same cores in the same run, on 2048-bit keys:
#   issuer  token requests answered per second by chaum-issuer on T worker
#           threads, against the library's BlindSign on T threads, for each
#           T of --issuer-threads (goal >= 0.95);
#   origin  tokens accepted per second by chaum-origin on T worker threads
#           (--threads), every acceptance durable, on an SQLite store and on
#           a PostgreSQL store, each against the lower of chaum-origin's own
#           verification rate (the same requests with tokens whose
#           signatures fail, answered 401 without the store, logging
#           refusals off as it does for acceptances) and the store's
#           batched rate (groups of 256 on the origin's store connections)
#           (goal >= 0.8), and against a Node.js origin that verifies with
#           the platform's crypto into an in-memory set, on the same cores
#           (node_origin.mjs; goal >= 1.0); p99 at half the peak <= 10 ms;
#           and the library's verification on T threads beside, for what
#           HTTP costs;
#   silent  chaum-origin whose PostgreSQL server goes silent after the login
#           (chaum_test_silent_store): requests without a token, paced at
#           half the PostgreSQL peak, keep their p99 under 10 ms, and every
#           token request gets 503 within --store-deadline (2 s) plus 100 ms;
#   idle    the resident memory an idle kept-alive connection costs
#           chaum-issuer: 1,000 connections that each had one answer, RSS
#           before and after (goal <= 28 KB), beside a plain Node.js HTTP
#           server's when node is there;
# with p50 and p99 latencies at 50% and 90% of each peak (the issuer's at
# T). Each peak is compared with the mean of its baseline run just before
# and just after it. wrk runs on other cores than the service (and the
# server of the store on others again, when there are enough). Every
# origin run starts on a store of its own (a fresh SQLite file, a fresh
# PostgreSQL database, a fresh Node.js process), so that one pool of tokens
# serves them all; the pool holds what the library can verify on T threads
# in a run, more than any origin can accept, so that no run runs out.
#   services.sh [--build DIR] [--threads T] [--issuer-threads LIST]
#               [--duration SECONDS] [--wrk-threads N] [--connections N]
#               [--origin-connections N] [--cores LIST] [--judge]
# LIST is comma-separated (default 1,2,4). DIR is a build tree with
# chaum-issuer, chaum-origin, chaum-token, chaum_test_tokens,
# chaum_test_silent_store, chaum_http_baseline and chaum_http_idle (default
# build/default). --connections is wrk's for the issuer (default 32);
# --origin-connections for the origins (default 128), since each of their
# answers waits for a durable commit and a closed loop of few connections
# measures the commit's latency rather than the gate. It prints one line
# per measurement, then tables of ratios; --judge exits 1 when a goal is
# missed (without it, only a failed run fails). --cores gives the CPUs to
# use, in taskset's list form (default: those this shell may run on): the
# service takes the first T (the issuer the first of each of LIST), wrk the
# next after the widest of them, the store server two more.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"

die() {
    echo "services.sh: $*" >&2
    exit 64
}

build="$root/build/default" threads=4 duration=5 wrk_threads=2 connections=32 judge=0 cores=""
origin_connections=128
issuer_threads=1,2,4
while [ $# -gt 0 ]; do
    case "$1" in
    --build) build="$(cd "$2" && pwd)"; shift 2 ;;
    --threads) threads="$2"; shift 2 ;;
    --issuer-threads) issuer_threads="$2"; shift 2 ;;
    --duration) duration="$2"; shift 2 ;;
    --wrk-threads) wrk_threads="$2"; shift 2 ;;
    --connections) connections="$2"; shift 2 ;;
    --origin-connections) origin_connections="$2"; shift 2 ;;
    --cores) cores="$2"; shift 2 ;;
    --judge) judge=1; shift ;;
    *) die "unknown argument $1" ;;
    esac
done
for program in chaum-issuer chaum-origin chaum-token; do
    [ -x "$build/$program" ] || die "no $build/$program (cmake --build --preset bench-services)"
done
tokens_tool="$build/tests/services/chaum_test_tokens"
silent_tool="$build/tests/services/chaum_test_silent_store"
baseline="$build/bench/http/chaum_http_baseline"
idle_tool="$build/bench/http/chaum_http_idle"
[ -x "$tokens_tool" ] && [ -x "$silent_tool" ] && [ -x "$baseline" ] && [ -x "$idle_tool" ] ||
    die "no chaum_test_tokens, chaum_test_silent_store, chaum_http_baseline or chaum_http_idle in $build"
command -v node >/dev/null || die "no node (the peer origin runs on Node.js)"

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
# wrk's come after the widest service, so that the issuer on its most
# threads does not share one with wrk.
widest="$threads"
for t in ${issuer_threads//,/ }; do [ "$t" -le "$widest" ] || widest="$t"; done
service_cores="$(take 0 "$threads")"
wrk_cores="$(take "$widest" "$wrk_threads")"
store_cores="$(take $((widest + wrk_threads)) 2)"
shared=""
[ ${#cpus[@]} -ge $((widest + wrk_threads + 2)) ] ||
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
# load ARGS...: load.sh on the service of $pid, with $wrk_connections
# connections (the issuer's by default).
wrk_connections="$connections"
load() { bash "$here/load.sh" --threads "$wrk_threads" --connections "$wrk_connections" \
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


# The origins: the library's verification first, which sizes the pool of
# tokens (no origin on these cores accepts faster than it verifies).
echo "== origin: the library's verification on $threads threads"
"$build/chaum-token" public-key --key "$key" --out "$work/issuer.pub"
key_id="$("$build/chaum-token" key-id --privacypass --key "$work/issuer.pub")"
mint() { "$tokens_tool" --key "$key" --count "$1" --threads "${#cpus[@]}" >"$2"; }
mint 2000 "$work/calibrate"
verify_seconds="$(awk -v d="$duration" 'BEGIN { print (d < 2 ? d : 2) }')"
out="$(taskset -c "$service_cores" "$baseline" verify --key "$key" --tokens "$work/calibrate" \
    --threads "$threads" --seconds "$verify_seconds")"
echo "$out"
library_verify="$(field ops_per_s "$out")"
pool_size="$(awk -v r="$library_verify" -v d="$duration" 'BEGIN { printf "%d", r * d * 1.05 + 1000 }')"
echo "== minting $pool_size tokens"
mint "$pool_size" "$work/pool"
# Tokens whose signatures fail at the last check (a flipped authenticator
# byte), for the origin's own verification rate; the origin never spends
# them, so a few thousand go round.
head -n 20000 "$work/pool" |
    awk '{ c = substr($0, 450, 1); printf "%s%s%s\n", substr($0, 1, 449), (c == "A" ? "B" : "A"), substr($0, 451) }' \
        >"$work/forged"

taskset -c "$store_cores" bash "$root/tests/store/pg_server.sh" start "$work/pg" >/dev/null
pg_server_url="$(cat "$work/pg/url")"
runs=0
# fresh_store KIND: a new, empty store of KIND (sqlite, postgresql), in
# $store_location.
fresh_store() {
    runs=$((runs + 1))
    if [ "$1" = sqlite ]; then
        store_location="$work/spent-$runs.db"
    else
        psql -q "$pg_server_url" -c "CREATE DATABASE run_$runs" >/dev/null
        store_location="postgresql:///run_$runs?${pg_server_url#*\?}"
    fi
    "$build/chaum-token" store init --store "$store_location" >/dev/null
}
# start_origin KIND FLAGS...: chaum-origin on a fresh store of KIND.
start_origin() {
    local kind="$1"
    shift
    fresh_store "$kind"
    start origin "$build/chaum-origin" --issuer-name issuer.test --issuer-key "$work/issuer.pub" \
        --store "$store_location" --threads "$threads" --listen 127.0.0.1:0 "$@"
}
start_node() {
    start node node "$here/node_origin.mjs" --issuer-key "$work/issuer.pub" \
        --token-key-id "$key_id" --listen 127.0.0.1:0
}
# peak_of: the peak of the service just started, on the pool, in $rate.
peak_of() {
    local out
    out="$(load --url "http://$address/auth" --script header_lines --arg "lines=$work/pool")"
    echo "$out"
    rate="$(field rps "$out")"
}
# paced_of FRACTION PEAK: a run at FRACTION of PEAK, as its line.
paced_of() {
    load --url "http://$address/auth" --script header_lines --arg "lines=$work/pool" \
        --rate "$(paced "$2" "$1")" | sed "s/^at_rate/at_$1/"
}
source "$root/tests/support/ports.sh"
# own_verify: chaum-origin's own verification rate, in $rate. Refusals are
# not logged (an acceptance logs nothing), so neither is the line that
# gives its address: it listens on a port chosen here.
own_verify() {
    local out
    fresh_store sqlite
    port="$(free_port)" || die "no free port found"
    taskset -c "$service_cores" "$build/chaum-origin" --issuer-name issuer.test \
        --issuer-key "$work/issuer.pub" --store "$store_location" --threads "$threads" \
        --listen "127.0.0.1:$port" --log-level warning >"$work/quiet.log" 2>&1 &
    pid=$!
    pids+=("$pid")
    address="127.0.0.1:$port"
    for _ in $(seq 1 200); do
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
        kill -0 "$pid" 2>/dev/null || { cat "$work/quiet.log" >&2; die "origin did not start"; }
        sleep 0.05
    done
    out="$(load --url "http://$address/auth" --script header_lines --arg "lines=$work/forged" \
        --allow-errors)"
    stop
    echo "$out"
    rate="$(field rps "$out")"
}
# batch_rate KIND CONNECTIONS: the store's batched redemption on a fresh
# store of KIND, in $rate.
batch_rate() {
    local out
    fresh_store "$1"
    out="$(taskset -c "$service_cores" "$baseline" batch --key "$key" --store "$store_location" \
        --connections "$2" --group 256 --seconds "$duration")"
    echo "$out"
    rate="$(field ops_per_s "$out")"
}

wrk_connections="$origin_connections"
echo "== origin: its own verification (forged tokens, 401), the Node.js origin"
own_verify
own_before="$rate"
start_node
peak_of
node_before="$rate"
stop

declare -A peaks batches at_50s at_90s
for kind in sqlite postgresql; do
    connections_of=1
    [ "$kind" = sqlite ] || connections_of="$threads"
    echo "== origin on $kind: the store's batches, chaum-origin --threads $threads, the batches again"
    batch_rate "$kind" "$connections_of"
    batch_before="$rate"
    start_origin "$kind"
    peak_of
    peak="$rate"
    stop
    batch_rate "$kind" "$connections_of"
    batch_after="$rate"
    start_origin "$kind"
    at_50="$(paced_of 0.5 "$peak")"
    echo "$at_50"
    stop
    start_origin "$kind"
    at_90="$(paced_of 0.9 "$peak")"
    echo "$at_90"
    stop
    peaks[$kind]="$peak"
    batches[$kind]="$(mean "$batch_before" "$batch_after")"
    at_50s[$kind]="$at_50"
    at_90s[$kind]="$at_90"
done
echo "== the Node.js origin again, and at half its peak; chaum-origin's own verification again"
start_node
peak_of
node_after="$rate"
stop
node_rate="$(mean "$node_before" "$node_after")"
start_node
node_50="$(paced_of 0.5 "$node_rate")"
echo "$node_50"
stop
own_verify
own_after="$rate"
own_rate="$(mean "$own_before" "$own_after")"

# A PostgreSQL server that goes silent under a running origin: requests
# without a token paced at half the PostgreSQL peak, and token requests on
# a few connections of their own, long enough for each to meet its
# deadline.
deadline_ms=2000
silent_seconds="$(awk -v d="$duration" -v l="$deadline_ms" 'BEGIN { m = 2 * l / 1000 + 1; print (d > m ? d : m) }')"
echo "== origin on a PostgreSQL server that goes silent: requests without a token and token requests"
psql -q "$pg_server_url" -c "CREATE DATABASE silent" >/dev/null
silent_db="postgresql:///silent?${pg_server_url#*\?}"
"$build/chaum-token" store init --store "$silent_db" >/dev/null
start_daemon silent "$work" taskset -c "$store_cores" "$silent_tool" --server "$silent_db" ||
    die "the silent store did not start"
silent_pid="$pid"
pids+=("$silent_pid")
silent_url="$(sed -n 's/.* url=//p' "$work/silent.log")&connect_timeout=10&timeout=10"
start origin "$build/chaum-origin" --issuer-name issuer.test --issuer-key "$work/issuer.pub" \
    --store "$silent_url" --threads "$threads" --listen 127.0.0.1:0
first="$(head -n 1 "$work/pool")"
[ "$(curl -s -o /dev/null -w '%{http_code}' -H "Authorization: $first" "http://$address/auth")" = 200 ] ||
    die "the origin on the silent store did not accept a token before the silence"
kill -USR1 "$silent_pid"
wait_log "$work/silent.log" "silent_store: silent" 5 >/dev/null
untokened_rate="$(paced "${peaks[postgresql]}" 0.5)"
bash "$here/load.sh" --threads "$wrk_threads" --connections "$origin_connections" \
    --duration "$silent_seconds" --cores "$wrk_cores" --url "http://$address/auth" \
    --rate "$untokened_rate" --statuses --allow-errors >"$work/untokened" &
untokened_pid=$!
tokened="$(bash "$here/load.sh" --threads 1 --connections 8 --duration "$silent_seconds" \
    --cores "$wrk_cores" --url "http://$address/auth" --script header_lines \
    --arg "lines=$work/pool" --statuses --allow-errors | sed 's/^peak/tokens/')"
wait "$untokened_pid"
untokened="$(sed 's/^at_rate/no_token/' "$work/untokened")"
echo "$untokened"
echo "$tokened"
kill "$silent_pid"
wait "$silent_pid" || true
stop

# The tables, then the goals.
min_of() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b ? a : b) }'; }
at_least() { awk -v r="$1" -v g="$2" 'BEGIN { exit !(r >= g) }'; }
missed=0
miss() { echo "missed: $*"; missed=1; }
echo
echo "| service, against | threads | peak/s | baseline/s | ratio | goal | p50 / p99 ms at 50% | p50 / p99 ms at 90% |"
echo "|---|---|---|---|---|---|---|---|"
for row in "${issuer_rows[@]}"; do echo "$row"; done
for r in "${issuer_ratios[@]}"; do at_least "$r" 0.95 || miss "issuer ratio $r below 0.95"; done
declare -A names=([sqlite]="SQLite" [postgresql]="PostgreSQL")
for kind in sqlite postgresql; do
    limit="$(min_of "$own_rate" "${batches[$kind]}")"
    own="$(ratio "${peaks[$kind]}" "$limit")"
    node="$(ratio "${peaks[$kind]}" "$node_rate")"
    echo "| chaum-origin, ${names[$kind]} store: tokens accepted, durable, against the lower of its own verification and the store's batches | $threads | ${peaks[$kind]} | $limit | $own | >= 0.8 | $(ms "${at_50s[$kind]}") | $(ms "${at_90s[$kind]}") |"
    echo "| chaum-origin, ${names[$kind]} store, against the Node.js origin (memory only) | $threads | ${peaks[$kind]} | $node_rate | $node | >= 1.0 | | |"
    at_least "$own" 0.8 || miss "chaum-origin on $kind at $own of min(own verification, batches)"
    at_least "$node" 1.0 || miss "chaum-origin on $kind at $node of the Node.js origin"
    p99="$(field p99_ms "${at_50s[$kind]}")"
    awk -v p="$p99" 'BEGIN { exit !(p <= 10) }' || miss "chaum-origin on $kind: p99 $p99 ms at half its peak"
done
echo "| Node.js origin, memory only (node_origin.mjs, one event loop) | $threads cores | $node_rate | | | | $(ms "$node_50") | |"
echo
echo "Baselines, each the mean of a run before and after: chaum-origin's own verification $own_rate/s (tokens refused 401 at the signature, refusals not logged); the store's batches of 256, SQLite ${batches[sqlite]}/s on 1 connection, PostgreSQL ${batches[postgresql]}/s on $threads; the library's verification $library_verify/s on $threads threads."
echo
untokened_p99="$(field p99_ms "$untokened")"
token_max="$(field max_ms "$tokened")"
untokened_statuses="$(sed -n 's/.* statuses=\([^ ]*\).*/\1/p' <<<"$untokened")"
token_statuses="$(sed -n 's/.* statuses=\([^ ]*\).*/\1/p' <<<"$tokened")"
echo "| PostgreSQL server silent after the login | measured | goal |"
echo "|---|---|---|"
echo "| requests without a token at $untokened_rate/s: p99 (answers $untokened_statuses) | $untokened_p99 ms | < 10 ms |"
echo "| token requests: the slowest 503 (answers $token_statuses) | $token_max ms | <= $((deadline_ms + 100)) ms |"
awk -v p="$untokened_p99" 'BEGIN { exit !(p < 10) }' || miss "silent store: p99 $untokened_p99 ms without a token"
awk -v m="$token_max" -v l="$((deadline_ms + 100))" 'BEGIN { exit !(m <= l) }' ||
    miss "silent store: a token answered after $token_max ms"
echo
echo "| idle kept-alive connection | chaum-issuer bytes | Node.js bytes | goal |"
echo "|---|---|---|---|"
echo "| 1000 connections, RSS before and after | $idle_bytes | $node_idle_bytes | <= 28672 |"
awk -v b="$idle_bytes" 'BEGIN { exit !(b <= 28672) }' || miss "idle connection over 28 KB"
# Answers other than these are a failed run, whatever --judge says.
[[ "$untokened_statuses" =~ ^401:[0-9]+$ ]] || die "the silent store's requests without a token got $untokened_statuses"
[[ "$token_statuses" =~ ^503:[0-9]+$ ]] || die "the silent store's token requests got $token_statuses"
[ "$judge" -eq 0 ] || [ "$missed" -eq 0 ]
