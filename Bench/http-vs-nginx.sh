#!/usr/bin/env bash
# Measures requests per second and latency of one trivial route served by our
# HTTP server (2 I/O threads) and by nginx (2 worker processes, one
# "return 200" location, keep-alive off, since our replies are HTTP/1.0), both
# on 127.0.0.1 with wrk, and prints both figures and the ratio ours/nginx.
#
# Requests carry "Connection: close", so that both servers close each
# connection after the reply. Without it our server keeps an HTTP/1.1
# connection open after its HTTP/1.0 reply (as its keep-alive rule says) and
# wrk closes first; the client's sockets then pile up in TIME_WAIT and the run
# measures the kernel's search for a free client port. That figure is printed
# too, as "ours, client closes".
# Usage: Bench/http-vs-nginx.sh [build-dir] [seconds] [connections]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build-release}"
SECONDS_PER_RUN="${2:-10}"
CONNECTIONS="${3:-32}"
SERVER="$BUILD/Bench/HttpBenchServer"

for tool in wrk nginx; do
    if ! command -v "$tool" >/dev/null && [ ! -x "/usr/sbin/$tool" ]; then
        echo "$tool is not installed; run Scripts/install-deps.sh" >&2
        exit 1
    fi
done
NGINX="$(command -v nginx || echo /usr/sbin/nginx)"

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD" -j4 --target HttpBenchServer >/dev/null

WORK="$(mktemp -d)"
OURS_PID=""
NGINX_PID=""
cleanup() {
    if [ -n "$OURS_PID" ]; then kill "$OURS_PID" 2>/dev/null || true; wait "$OURS_PID" 2>/dev/null || true; fi
    if [ -n "$NGINX_PID" ]; then kill "$NGINX_PID" 2>/dev/null || true; wait "$NGINX_PID" 2>/dev/null || true; fi
    rm -rf "$WORK"
}
trap cleanup EXIT

free_port() {
    local port
    for _ in $(seq 1 50); do
        port=$(( 20000 + RANDOM % 20000 ))
        if ! ss -ltnH "sport = :$port" 2>/dev/null | grep -q .; then
            echo "$port"
            return 0
        fi
    done
    return 1
}

wait_listening() {
    for _ in $(seq 1 100); do
        if curl -s -o /dev/null "http://127.0.0.1:$1/"; then return 0; fi
        sleep 0.05
    done
    echo "nothing answers on port $1" >&2
    return 1
}

# Prints "requests-per-second average-latency p99-latency" of one wrk run;
# extra arguments go to wrk.
measure() {
    local port="$1"
    shift
    local out
    out=$(wrk -t2 -c"$CONNECTIONS" -d"${SECONDS_PER_RUN}s" --latency "$@" "http://127.0.0.1:$port/")
    local rps avg p99
    rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
    avg=$(awk '$1 == "Latency" {print $2; exit}' <<<"$out")
    p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
    if grep -q 'Non-2xx\|Socket errors' <<<"$out"; then
        grep 'Non-2xx\|Socket errors' <<<"$out" | sed "s/^/  port $port: /" >&2
    fi
    echo "$rps $avg $p99"
}

OURS_PORT=$(free_port)
"$SERVER" "$OURS_PORT" >"$WORK/ours.out" 2>&1 &
OURS_PID=$!
wait_listening "$OURS_PORT"

NGINX_PORT=$(free_port)
mkdir -p "$WORK/nginx/logs" "$WORK/nginx/tmp"
cat >"$WORK/nginx/nginx.conf" <<CONF
worker_processes 2;
daemon off;
master_process on;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/logs/error.log warn;
events { worker_connections 1024; }
http {
    access_log off;
    keepalive_timeout 0;
    client_body_temp_path $WORK/nginx/tmp/body;
    proxy_temp_path $WORK/nginx/tmp/proxy;
    fastcgi_temp_path $WORK/nginx/tmp/fastcgi;
    uwsgi_temp_path $WORK/nginx/tmp/uwsgi;
    scgi_temp_path $WORK/nginx/tmp/scgi;
    server {
        listen 127.0.0.1:$NGINX_PORT;
        location / { return 200 "ok"; }
    }
}
CONF
"$NGINX" -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" -e "$WORK/nginx/logs/error.log" &
NGINX_PID=$!
wait_listening "$NGINX_PORT"

read -r OURS_RPS OURS_AVG OURS_P99 < <(measure "$OURS_PORT" -H "Connection: close")
read -r NGINX_RPS NGINX_AVG NGINX_P99 < <(measure "$NGINX_PORT" -H "Connection: close")
# Let the TIME_WAIT sockets of the runs above not weigh on this one.
sleep 2
read -r OPEN_RPS OPEN_AVG OPEN_P99 < <(measure "$OURS_PORT")

printf '%-22s %14s %12s %12s\n' "server" "requests/s" "avg latency" "p99 latency"
printf '%-22s %14s %12s %12s\n' "ours" "$OURS_RPS" "$OURS_AVG" "$OURS_P99"
printf '%-22s %14s %12s %12s\n' "nginx" "$NGINX_RPS" "$NGINX_AVG" "$NGINX_P99"
printf '%-22s %14s %12s %12s\n' "ours, client closes" "$OPEN_RPS" "$OPEN_AVG" "$OPEN_P99"
awk -v o="$OURS_RPS" -v n="$NGINX_RPS" 'BEGIN { printf "ratio ours/nginx: %.2f\n", o / n }'
