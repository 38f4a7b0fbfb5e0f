#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The load harness (bench/http/load.sh) against the test daemon, briefly:
# each scenario gives its line, a paced run keeps near its rate, and a run
# with failed answers fails.
#   load_test.sh DAEMON LOAD_SH WORKDIR
set -euo pipefail
daemon="$1" load="$2" work="$3"

rm -rf "$work"
mkdir -p "$work"
# Made before the start: the daemon's shell opens it after the fork.
: >"$work/daemon.log"
"$daemon" --threads 2 >"$work/daemon.log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT
address=""
for _ in $(seq 1 200); do
    address="$(sed -n 's/.* listening on \([^ ]*\) .*/\1/p' "$work/daemon.log")"
    [ -n "$address" ] && break
    sleep 0.05
done
[ -n "$address" ] || { cat "$work/daemon.log" >&2; exit 1; }
url="http://$address"
line='rps=[0-9.]+ p50_ms=[0-9.]+ p99_ms=[0-9.]+ requests=[0-9]+ errors=0 non2xx=0$'
brief=(--duration 1 --threads 1 --connections 4)

expect() {
    local name="$1" pattern="$2" out="$3"
    grep -Eq "$pattern" <<<"$out" || { echo "FAIL $name: $out" >&2; exit 1; }
    echo "ok   $name: $(grep -E "$pattern" <<<"$out" | head -1)"
}

# Pinned to the CPUs this test may use, whichever they are.
cpus="$(taskset -pc $$ | sed 's/.*: //')"
out="$(bash "$load" --url "$url/hello" "${brief[@]}" --at 0.5 --cores "$cpus" --service-pid "$pid" \
    --service-cores "$cpus")"
expect "peak" "^peak $line" "$out"
expect "half of the peak" "^at_0.5 rate=[0-9.]+ $line" "$out"

head -c 200 /dev/zero >"$work/body"
out="$(bash "$load" --url "$url/echo" --script post --arg "body=$work/body" "${brief[@]}")"
expect "post" "^peak $line" "$out"

seq 1 50 | sed 's/^/PrivateToken token=/' >"$work/lines"
out="$(bash "$load" --url "$url/gate" --script header_lines --arg "lines=$work/lines" \
    "${brief[@]}" --allow-errors)"
expect "header lines, refused" "^peak rps=.* non2xx=[1-9][0-9]*$" "$out"

out="$(bash "$load" --url "$url/hello" "${brief[@]}" --rate 200)"
expect "paced" "^at_rate rate=200 $line" "$out"
rps="$(sed -n 's/.* rps=\([0-9.]*\).*/\1/p' <<<"$out")"
awk -v r="$rps" 'BEGIN { exit !(r > 150 && r < 250) }' || { echo "FAIL paced at $rps/s" >&2; exit 1; }

if bash "$load" --url "$url/nope" "${brief[@]}" >/dev/null 2>&1; then
    echo "FAIL a run of 404s passed" >&2
    exit 1
fi
echo "ok   failed answers fail the run"
