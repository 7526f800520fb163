#!/usr/bin/env bash
# usage: tests/support/nginx-fixture.sh start|stop DIR
# Debian's nginx (package nginx-light) under the prefix DIR, for interoperability tests and the HTTP benchmarks;
# the system's nginx service is never used. "start" serves DIR/html on two free ports of 127.0.0.1, plain and TLS
# (a self-signed certificate for 127.0.0.1 made here, DIR/cert.pem), with "small.txt" (64 bytes) and "big.bin"
# (1 GiB, sparse), and on the TLS port "/collector", which answers every request with "ok"; it writes
# "<plain port> <tls port>" to DIR/ports once both answer. "stop" ends it and removes DIR.
set -euo pipefail
command="${1:?usage: nginx-fixture.sh start|stop DIR}"
T="${2:?usage: nginx-fixture.sh start|stop DIR}"

source "$(dirname "$0")/fixture-process.sh"
stop() {
    fixture_stop "$T" "$T/nginx.pid"
}

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

case "$command" in
start)
    stop
    mkdir -p "$T/html" "$T/logs" "$T/tmp"
    plain="$(free_port)"
    tls="$(free_port)"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=127.0.0.1 \
        -addext subjectAltName=IP:127.0.0.1 -keyout "$T/key.pem" -out "$T/cert.pem" 2>/dev/null
    printf '%064d' 0 > "$T/html/small.txt"
    truncate -s 1G "$T/html/big.bin"
    cat > "$T/nginx.conf" <<CONF
daemon off;
master_process off;
pid $T/nginx.pid;
error_log $T/logs/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    client_body_temp_path $T/tmp/body;
    proxy_temp_path $T/tmp/proxy;
    fastcgi_temp_path $T/tmp/fastcgi;
    uwsgi_temp_path $T/tmp/uwsgi;
    scgi_temp_path $T/tmp/scgi;
    sendfile on;
    keepalive_requests 1000000;
    default_type application/octet-stream;
    server {
        listen 127.0.0.1:$plain;
        root $T/html;
    }
    server {
        listen 127.0.0.1:$tls ssl;
        ssl_certificate $T/cert.pem;
        ssl_certificate_key $T/key.pem;
        root $T/html;
        # An analytics collector that takes every batch.
        location = /collector { return 200 "ok"; }
    }
}
CONF
    # Its own session and no inherited output, so that ctest does not wait for it.
    setsid /usr/sbin/nginx -p "$T" -c "$T/nginx.conf" -e stderr > "$T/logs/nginx.out" 2>&1 < /dev/null &
    for _ in $(seq 100); do
        if curl -s -o /dev/null "http://127.0.0.1:$plain/small.txt" &&
            curl -s -o /dev/null --cacert "$T/cert.pem" "https://127.0.0.1:$tls/small.txt"; then
            echo "$plain $tls" > "$T/ports"
            exit 0
        fi
        sleep 0.1
    done
    cat "$T/logs/nginx.out" "$T/logs/error.log" >&2 || true
    echo "nginx did not start" >&2
    exit 1
    ;;
stop)
    stop
    ;;
*)
    echo "usage: nginx-fixture.sh start|stop DIR" >&2
    exit 2
    ;;
esac
