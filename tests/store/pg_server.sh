#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A PostgreSQL server of a test run's own, in DIR:
#   pg_server.sh start DIR        initdb into DIR/data and start it; the URL
#                                 to reach it is written to DIR/url
#   pg_server.sh start-tls DIR CERT KEY
#                                 the same, also listening with TLS (the
#                                 certificate and key given) on 127.0.0.1, at
#                                 a free port written to DIR/port
#   pg_server.sh stop DIR         stop it and remove its files
#   pg_server.sh crash DIR        stop it with an immediate shutdown (no
#                                 checkpoint, as a power cut would), start again
#   pg_server.sh down DIR         the first half of crash: the immediate
#                                 shutdown alone, its files kept
#   pg_server.sh up DIR           the second half: start it again
#   pg_server.sh run DIR CMD...   start, run CMD with CHAUM_TEST_PG_URL set,
#                                 stop whatever CMD did; CMD's status
# It listens on a Unix socket only (but for start-tls), in a private folder,
# and runs as the unprivileged user postgres when started as root (PostgreSQL
# refuses root).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/ports.sh"

die() {
    echo "pg_server: $*" >&2
    exit 1
}

[ $# -ge 2 ] || die "usage: pg_server.sh start|start-tls|stop|crash|down|up|run DIR [CMD...]"
action="$1"
dir="$2"
shift 2
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"
data="$dir/data"

find_bin() {
    if [ -n "${CHAUM_PG_BIN:-}" ]; then
        echo "$CHAUM_PG_BIN"
        return
    fi
    local bin
    bin="$(pg_config --bindir 2>/dev/null || true)"
    if [ -x "$bin/initdb" ]; then
        echo "$bin"
        return
    fi
    bin="$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)"
    [ -x "$bin/initdb" ] || die "no PostgreSQL server binaries (install postgresql)"
    echo "$bin"
}
bin="$(find_bin)"

# Runs a server program as postgres when this is root.
as_server() {
    if [ "$(id -u)" -eq 0 ]; then
        runuser -u postgres -- "$@"
    else
        "$@"
    fi
}

pg_ctl() {
    as_server "$bin/pg_ctl" -D "$data" -l "$dir/server.log" "$@"
}

is_running() {
    [ -f "$data/postmaster.pid" ] && as_server "$bin/pg_ctl" -D "$data" status >/dev/null 2>&1
}

stop() {
    if is_running; then
        pg_ctl stop -m fast -w >/dev/null
    fi
    [ -f "$dir/socket_dir" ] && rm -rf "$(cat "$dir/socket_dir")"
    rm -rf "$data" "$dir/socket_dir" "$dir/url" "$dir/port"
}

# Unix socket paths are short (107 bytes), so the socket gets a folder of its
# own under /tmp whatever the build tree's path.
start() {
    stop
    local sockets
    sockets="$(mktemp -d /tmp/chaum-pg.XXXXXX)"
    echo "$sockets" >"$dir/socket_dir"
    mkdir -p "$data"
    if [ "$(id -u)" -eq 0 ]; then
        chown postgres "$data" "$sockets"
        chown postgres "$dir"
        as_server test -w "$data" || die "user postgres cannot write $data (check the folder's permissions)"
    fi
    as_server "$bin/initdb" -D "$data" -A trust -U chaum -E UTF8 --no-sync >"$dir/initdb.log" 2>&1 ||
        { cat "$dir/initdb.log" >&2; die "initdb failed"; }
    cat >>"$data/postgresql.conf" <<EOF
listen_addresses = ''
unix_socket_directories = '$sockets'
max_connections = 200
fsync = on
synchronous_commit = on
EOF
    if [ $# -eq 2 ]; then
        start_tls "$1" "$2"
    else
        pg_ctl start -w -t 60 >/dev/null || { cat "$dir/server.log" >&2; die "the server did not start"; }
    fi
    echo "postgresql:///postgres?host=$sockets&user=chaum" >"$dir/url"
}

# TLS on 127.0.0.1 with CERT and KEY, at a port no one else has taken.
start_tls() {
    cp "$1" "$data/server.crt"
    cp "$2" "$data/server.key"
    chmod 0600 "$data/server.key"
    if [ "$(id -u)" -eq 0 ]; then
        chown postgres "$data/server.crt" "$data/server.key"
    fi
    cat >>"$data/postgresql.conf" <<EOF
listen_addresses = '127.0.0.1'
ssl = on
ssl_cert_file = 'server.crt'
ssl_key_file = 'server.key'
EOF
    local port
    for _ in $(seq 1 20); do
        port="$(random_port)"
        if pg_ctl start -w -t 60 -o "-p $port" >/dev/null 2>&1; then
            echo "$port" >"$dir/port"
            return
        fi
    done
    cat "$dir/server.log" >&2
    die "the server did not start with TLS on any port tried"
}

down() {
    pg_ctl stop -m immediate -w >/dev/null
}

up() {
    pg_ctl start -w -t 60 >/dev/null || { cat "$dir/server.log" >&2; die "the server did not start again"; }
}

crash() {
    down
    up
}

case "$action" in
start) start ;;
start-tls)
    [ $# -eq 2 ] || die "start-tls needs a certificate and a key"
    cert="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
    key="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"
    start "$cert" "$key"
    ;;
stop) stop ;;
crash) crash ;;
down) down ;;
up) up ;;
run)
    [ $# -ge 1 ] || die "run needs a command"
    start
    trap stop EXIT
    status=0
    CHAUM_TEST_PG_URL="$(cat "$dir/url")" "$@" || status=$?
    exit "$status"
    ;;
*) die "unknown action $action" ;;
esac
