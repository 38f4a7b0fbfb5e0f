#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# The deployment guide's sessions as written, every one in the page's order
# (guide_session.sh): its own CA and certificates, the daemons on Unix
# sockets of the user's group, its nginx.conf checked by nginx -t and
# started, the page's 401, 200 and the spent token's 401, the curl path to
# the issuer, 502 with the gate stopped and 503 with Retry-After from a gate
# whose store is down. Its folder and ports are the run's own. As root the
# sessions run as CHAUM_NGINX_USER (default www-data), as the guide's reader
# does: an ordinary user.
#   deployment_guide.sh GUIDE BIN_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
guide="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
bin="$(cd "$2" && pwd)"
nginx_user="${CHAUM_NGINX_USER:-www-data}"

[ -x /usr/sbin/nginx ] || { echo "skipped: no /usr/sbin/nginx"; exit 77; }
for program in curl openssl; do
    command -v "$program" >/dev/null || { echo "skipped: no $program"; exit 77; }
done

source "$(dirname "${BASH_SOURCE[0]}")/../support/ports.sh"

# Short: a socket's path must fit in 108 bytes.
work="$(mktemp -d /tmp/chaum-guide.XXXXXX)"
demo="$work/demo"

stop_nginx() {
    # nginx leaves the session's process group as a daemon.
    [ -f "$demo/nginx.pid" ] && kill -QUIT "$(cat "$demo/nginx.pid")" 2>/dev/null || true
}
trap 'stop_nginx; rm -rf "$work"' EXIT

# Every session of the guide, in the order of the page.
mapfile -t sessions < <(sed -n 's/^<!-- session: \(.*\) -->$/\1/p' "$guide")
[ "${#sessions[@]}" -gt 0 ] || { echo "FAIL: $guide has no session" >&2; exit 1; }

run_as=()
if [ "$(id -u)" -eq 0 ]; then
    run_as=(runuser -u "$nginx_user" --)
fi

# run_sessions: every session of the guide in a fresh folder, on free
# ports, in a process group of its own, so that daemons the sessions
# started in the background stop even when a line fails.
run_sessions() {
    local port attester_port store_port group status=0
    port="$(free_port)"
    attester_port="$(free_port "$port")"
    store_port="$(free_port "$port" "$attester_port")"
    find "$work" -mindepth 1 -delete
    [ "$(id -u)" -ne 0 ] || chown "$nginx_user" "$work"
    setsid "${run_as[@]}" bash "$here/guide_session.sh" "$guide" "$bin" "$work" \
        DEMO="$demo" PORT="$port" ATTESTER_PORT="$attester_port" STORE_PORT="$store_port" -- \
        "${sessions[@]}" &
    group=$!
    wait "$group" || status=$?
    kill -- "-$group" 2>/dev/null || true
    stop_nginx
    return "$status"
}

# Another process may take a port between its choice and nginx's start.
for attempt in 1 2 3; do
    status=0
    run_sessions || status=$?
    [ "$status" -ne 0 ] && [ "$attempt" -lt 3 ] &&
        grep -qs 'Address already in use' "$demo/error.log" && continue
    break
done
[ "$status" -eq 0 ] || { tail -n 20 "$demo"/*.log >&2 || true; exit "$status"; }

# The file the guide wrote is the whole of nginx's configuration, for root
# too.
if [ "$(id -u)" -eq 0 ]; then
    /usr/sbin/nginx -t -q -p "$demo" -e "$demo/error.log" -c "$demo/nginx.conf"
fi
for block in "events {" "http {"; do
    grep -q "^$block" "$demo/nginx.conf" || { echo "FAIL: nginx.conf has no $block" >&2; exit 1; }
done
echo "the deployment guide, as written: ok"
