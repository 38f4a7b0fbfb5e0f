#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# An nginx of a test run's own, doing TLS on 127.0.0.1 in front of the
# services, with a CA and a server certificate made for the run:
#   nginx.sh start DIR ISSUER ORIGIN [GATE_PATH]
#       ISSUER and ORIGIN are upstreams, HOST:PORT or unix:PATH. Three TLS
#       servers on free ports: one passes everything to ISSUER, with the
#       attester headers emptied; one does the same for an attester only,
#       which shows a client certificate of the run's CA (ssl_verify_client
#       on), and forwards that certificate and nginx's verdict in the
#       attester headers (chaum-issuer --attesters); the third serves a
#       static page behind auth_request to ORIGIN's GATE_PATH (default
#       /gate), passing its WWW-Authenticate on a 401 and its 503 with
#       Retry-After, and answering 502 when the gate cannot be reached. Writes DIR/issuer_url, DIR/attester_url, DIR/origin_url
#       (https://127.0.0.1:PORT), DIR/ca.pem, the CA to trust, and
#       DIR/attester.pem and DIR/attester.key, the attester's certificate
#       and key.
#   nginx.sh stop DIR
#   nginx.sh run DIR ISSUER ORIGIN [GATE_PATH] -- CMD...
#       start, run CMD with CHAUM_TEST_ISSUER_URL, CHAUM_TEST_ATTESTER_URL,
#       CHAUM_TEST_ORIGIN_URL, CHAUM_TEST_CA (also NODE_EXTRA_CA_CERTS),
#       CHAUM_TEST_ATTESTER_CERT and CHAUM_TEST_ATTESTER_KEY set, stop;
#       CMD's status
# Its prefix, configuration, pid, logs and temporary files live in a folder
# of its own under /tmp. Started as root, the whole of nginx runs as the
# unprivileged user CHAUM_NGINX_USER (default www-data), which must be able
# to reach a Unix socket upstream (its folder searchable, the socket
# writable, e.g. the daemon's --socket-mode 0666).
set -euo pipefail

die() {
    echo "nginx.sh: $*" >&2
    exit 1
}

[ $# -ge 2 ] || die "usage: nginx.sh start|stop|run DIR [ISSUER ORIGIN [GATE_PATH]] [-- CMD...]"
action="$1"
dir="$2"
shift 2
mkdir -p "$dir"
dir="$(cd "$dir" && pwd)"
nginx_user="${CHAUM_NGINX_USER:-www-data}"
nginx_bin="${CHAUM_NGINX:-$(command -v nginx || true)}"
[ -z "$nginx_bin" ] && [ -x /usr/sbin/nginx ] && nginx_bin=/usr/sbin/nginx

as_nginx() {
    if [ "$(id -u)" -eq 0 ]; then
        runuser -u "$nginx_user" -- "$@"
    else
        "$@"
    fi
}

# free_port: a port nothing listens on now; nginx fails to start if another
# process takes it first, and start then tries other ports.
source "$(dirname "${BASH_SOURCE[0]}")/../support/ports.sh"

upstream_server() {
    case "$1" in
    unix:*) echo "server $1;" ;;
    *:*) echo "server $1;" ;;
    *) die "not an upstream (HOST:PORT or unix:PATH): $1" ;;
    esac
}

make_certificates() {
    local p="$1"
    openssl req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
        -subj "/CN=chaum test CA" -keyout "$p/ca.key" -out "$p/ca.pem" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" \
        2>/dev/null
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
        -subj "/CN=127.0.0.1" -keyout "$p/server.key" -out "$p/server.csr" 2>/dev/null
    printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
        "extendedKeyUsage=serverAuth" "subjectAltName=IP:127.0.0.1,DNS:localhost" >"$p/server.ext"
    openssl x509 -req -in "$p/server.csr" -CA "$p/ca.pem" -CAkey "$p/ca.key" -CAcreateserial \
        -days 2 -extfile "$p/server.ext" -out "$p/server.pem" 2>/dev/null
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
        -subj "/CN=attester.test" -keyout "$p/attester.key" -out "$p/attester.csr" 2>/dev/null
    printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
        "extendedKeyUsage=clientAuth" >"$p/attester.ext"
    openssl x509 -req -in "$p/attester.csr" -CA "$p/ca.pem" -CAkey "$p/ca.key" -CAcreateserial \
        -days 2 -extfile "$p/attester.ext" -out "$p/attester.pem" 2>/dev/null
    rm -f "$p/ca.key" "$p/server.csr" "$p/attester.csr" "$p/ca.srl"
}

write_config() {
    local p="$1" issuer="$2" origin="$3" gate="$4" issuer_port="$5" origin_port="$6"
    local attester_port="$7"
    cat >"$p/nginx.conf" <<CONF
daemon on;
worker_processes 2;
pid $p/nginx.pid;
error_log $p/error.log info;
events { worker_connections 4096; }
http {
    access_log $p/access.log;
    client_body_temp_path $p/tmp/body;
    proxy_temp_path $p/tmp/proxy;
    fastcgi_temp_path $p/tmp/fastcgi;
    uwsgi_temp_path $p/tmp/uwsgi;
    scgi_temp_path $p/tmp/scgi;
    default_type application/octet-stream;
    # The services' own limit; nginx refuses larger bodies before they travel.
    client_max_body_size 16k;
    ssl_certificate $p/server.pem;
    ssl_certificate_key $p/server.key;
    ssl_protocols TLSv1.2 TLSv1.3;

    upstream chaum_issuer { $(upstream_server "$issuer") keepalive 16; }
    upstream chaum_origin { $(upstream_server "$origin") keepalive 16; }

    server {
        listen 127.0.0.1:$issuer_port ssl;
        location / {
            proxy_pass http://chaum_issuer;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
            # No client may pass for an attester of certificates.
            proxy_set_header Chaum-Attester-Certificate "";
            proxy_set_header Chaum-Attester-Verify "";
        }
    }

    server {
        listen 127.0.0.1:$attester_port ssl;
        ssl_client_certificate $p/ca.pem;
        ssl_verify_client on;
        location / {
            proxy_pass http://chaum_issuer;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
            proxy_set_header Chaum-Attester-Certificate \$ssl_client_escaped_cert;
            proxy_set_header Chaum-Attester-Verify \$ssl_client_verify;
        }
    }

    server {
        listen 127.0.0.1:$origin_port ssl;
        root $p/www;
        location / {
            # auth_request runs again after every internal redirect (index,
            # a try_files fallback) and a token spends once, so / names the
            # page itself rather than leave it to index.
            rewrite ^/\$ /index.html break;
            # auth_request passes a 401's WWW-Authenticate on by itself.
            auth_request /.chaum-gate;
            auth_request_set \$chaum_gate_status \$upstream_status;
            auth_request_set \$chaum_retry_after \$upstream_http_retry_after;
            # Any other answer of the gate, its 503 as much as no answer at
            # all, reaches auth_request as an error (500).
            error_page 500 = @chaum_gate_failed;
        }
        location = /.chaum-gate {
            internal;
            proxy_pass http://chaum_origin$gate;
            proxy_pass_request_body off;
            proxy_set_header Content-Length "";
            proxy_set_header X-Original-URI \$request_uri;
            proxy_http_version 1.1;
            proxy_set_header Connection "";
        }
        # The gate's 503 (its store is down) with its Retry-After; a gate
        # that could not be reached is nginx's 502, never the store's 503.
        location @chaum_gate_failed {
            add_header Retry-After \$chaum_retry_after always;
            if (\$chaum_gate_status ~ "503\$") {
                return 503 "service unavailable\n";
            }
            return 502 "the token gate is unreachable\n";
        }
    }
}
CONF
}

stop() {
    [ -f "$dir/prefix" ] || return 0
    local p pid
    p="$(cat "$dir/prefix")"
    if [ -f "$p/nginx.pid" ]; then
        pid="$(cat "$p/nginx.pid")"
        kill -QUIT "$pid" 2>/dev/null || true
        for _ in $(seq 1 100); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.05
        done
        kill -KILL "$pid" 2>/dev/null || true
    fi
    rm -rf "$p" "$dir/prefix" "$dir/issuer_url" "$dir/attester_url" "$dir/origin_url" \
        "$dir/ca.pem" "$dir/attester.pem" "$dir/attester.key"
}

start() {
    local issuer="$1" origin="$2" gate="${3:-/gate}" p issuer_port origin_port attester_port
    [ -n "$nginx_bin" ] || die "no nginx (install nginx)"
    stop
    p="$(mktemp -d /tmp/chaum-nginx.XXXXXX)"
    chmod 755 "$p"
    echo "$p" >"$dir/prefix"
    mkdir -p "$p/tmp" "$p/www"
    echo "protected page" >"$p/www/index.html"
    make_certificates "$p"
    [ "$(id -u)" -eq 0 ] && chown -R "$nginx_user" "$p"
    for attempt in 1 2 3 4 5; do
        issuer_port="$(free_port)"
        origin_port="$(free_port)"
        attester_port="$(free_port)"
        [ "$issuer_port" != "$origin_port" ] && [ "$attester_port" != "$issuer_port" ] &&
            [ "$attester_port" != "$origin_port" ] || continue
        write_config "$p" "$issuer" "$origin" "$gate" "$issuer_port" "$origin_port" "$attester_port"
        if as_nginx "$nginx_bin" -p "$p" -c "$p/nginx.conf" -e "$p/error.log" 2>>"$p/start.log"; then
            echo "https://127.0.0.1:$issuer_port" >"$dir/issuer_url"
            echo "https://127.0.0.1:$attester_port" >"$dir/attester_url"
            echo "https://127.0.0.1:$origin_port" >"$dir/origin_url"
            cp "$p/ca.pem" "$dir/ca.pem"
            cp "$p/attester.pem" "$p/attester.key" "$dir/"
            return 0
        fi
        echo "nginx.sh: start attempt $attempt failed" >&2
    done
    cat "$p/start.log" "$p/error.log" >&2 2>/dev/null || true
    die "nginx did not start"
}

case "$action" in
start) start "$@" ;;
stop) stop ;;
run)
    args=()
    while [ $# -gt 0 ] && [ "$1" != "--" ]; do
        args+=("$1")
        shift
    done
    [ $# -ge 2 ] || die "run needs -- and a command"
    shift
    start "${args[@]}"
    trap stop EXIT
    status=0
    CHAUM_TEST_ISSUER_URL="$(cat "$dir/issuer_url")" CHAUM_TEST_ORIGIN_URL="$(cat "$dir/origin_url")" \
        CHAUM_TEST_ATTESTER_URL="$(cat "$dir/attester_url")" CHAUM_TEST_CA="$dir/ca.pem" \
        NODE_EXTRA_CA_CERTS="$dir/ca.pem" CHAUM_TEST_ATTESTER_CERT="$dir/attester.pem" \
        CHAUM_TEST_ATTESTER_KEY="$dir/attester.key" "$@" || status=$?
    exit "$status"
    ;;
*) die "unknown action $action" ;;
esac
