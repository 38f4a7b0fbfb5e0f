#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The nginx harness with the test daemon as both upstreams: one on TCP as
# the issuer, one on a Unix socket as the origin's gate. Through nginx's
# TLS, with the run's CA: the issuer's routes answer, and the page behind
# auth_request gives 401 with the gate's challenge, 200 with a good token,
# 503 with Retry-After when the gate is unavailable, and 502 without one
# once the gate is stopped.
#   nginx_test.sh DAEMON WORKDIR
set -euo pipefail
daemon="$1" work="$2"
here="$(cd "$(dirname "$0")" && pwd)"

rm -rf "$work"
mkdir -p "$work"
sockets="$(mktemp -d /tmp/chaum-gate.XXXXXX)"
chmod 755 "$sockets"
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$sockets"
}
trap cleanup EXIT

# start_daemon NAME ARGS...: runs the test daemon and waits for it to
# listen; its address is then in $address.
start_daemon() {
    local name="$1"
    shift
    # Made before the start: the daemon's shell opens it after the fork.
    : >"$work/$name.log"
    "$daemon" "$@" >"$work/$name.log" 2>&1 &
    pids+=($!)
    address=""
    for _ in $(seq 1 200); do
        address="$(sed -n 's/.* listening on \([^ ]*\) .*/\1/p' "$work/$name.log")"
        [ -n "$address" ] && return
        sleep 0.05
    done
    cat "$work/$name.log" >&2
    echo "$name did not start" >&2
    exit 1
}

start_daemon issuer --threads 2
issuer="$address"
start_daemon gate --threads 2 --listen "unix:$sockets/gate.sock" --socket-mode 0666
export gate_pid="${pids[-1]}"

check() {
    local name="$1" want="$2" got="$3"
    if [ "$got" != "$want" ]; then
        echo "FAIL $name: wanted [$want], got [$got]" >&2
        exit 1
    fi
    echo "ok   $name"
}

through_nginx() {
    local ca="$CHAUM_TEST_CA" i="$CHAUM_TEST_ISSUER_URL" o="$CHAUM_TEST_ORIGIN_URL" out
    check "issuer GET" "hello" "$(curl -sS --cacert "$ca" "$i/hello")"
    check "issuer POST" "a body" "$(curl -sS --cacert "$ca" --data-binary 'a body' "$i/echo")"
    check "issuer 404" "404" "$(curl -sS -o /dev/null -w '%{http_code}' --cacert "$ca" "$i/nope")"
    check "untrusted certificate refused" "60" \
        "$(curl -sS -o /dev/null "$i/hello" 2>/dev/null; echo $?)"

    out="$(curl -sS -D - -o /dev/null --cacert "$ca" "$o/")"
    check "page without a token" "401" "$(awk 'NR==1 {print $2}' <<<"$out")"
    check "challenge passed on" 'PrivateToken challenge="test", token-key="test"' \
        "$(sed -n 's/^WWW-Authenticate: \(.*\)\r$/\1/Ip' <<<"$out")"
    check "page with a token" "protected page" \
        "$(curl -sS --cacert "$ca" -H 'Authorization: PrivateToken token=good' "$o/")"
    check "page with a bad token" "401" "$(curl -sS -o /dev/null -w '%{http_code}' --cacert "$ca" \
        -H 'Authorization: PrivateToken token=bad' "$o/")"
    out="$(curl -sS -D - -o /dev/null --cacert "$ca" -H 'X-Test-Fault: 1' \
        -H 'Authorization: PrivateToken token=good' "$o/")"
    check "gate unavailable" "503" "$(awk 'NR==1 {print $2}' <<<"$out")"
    check "Retry-After passed on" "1" "$(sed -n 's/^Retry-After: \(.*\)\r$/\1/Ip' <<<"$out")"
    kill "$gate_pid"
    while kill -0 "$gate_pid" 2>/dev/null; do sleep 0.05; done
    out="$(curl -sS -D - -o /dev/null --cacert "$ca" -H 'Authorization: PrivateToken token=good' \
        "$o/")"
    check "gate unreachable" "502" "$(awk 'NR==1 {print $2}' <<<"$out")"
    check "no Retry-After without the gate" "" \
        "$(sed -n 's/^Retry-After: \(.*\)\r$/\1/Ip' <<<"$out")"
}
export -f check through_nginx

bash "$here/nginx.sh" run "$work/nginx" "$issuer" "unix:$sockets/gate.sock" /gate -- \
    bash -c through_nginx
echo "nginx harness ok"
