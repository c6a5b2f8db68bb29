#!/usr/bin/env bash
# Measures requests per second and latency of our HTTP server against nginx
# (2 worker processes, keep-alive off, since our replies are HTTP/1.0), all on
# 127.0.0.1 with wrk, in two pairs:
#   - the bench server (Bench/HttpBenchServer, 2 I/O threads, one trivial
#     route answering "ok") against nginx answering "ok";
#   - Corvex's own "/AllClients" route (the whole program: its pay system,
#     its TCP service, its log line per request written to a file) with no
#     game server logged in, against nginx answering the same 14 bytes.
# Corvex needs its payment database to start: a private MariaDB is started
# from the build folder (Scripts/db.sh) and stopped again on exit.
#
# Requests carry "Connection: close", so that every server closes each
# connection after the reply. Without it our server keeps an HTTP/1.1
# connection open after its HTTP/1.0 reply (as its keep-alive rule says) and
# wrk closes first; the client's sockets then pile up in TIME_WAIT and the run
# measures the kernel's search for a free client port. That figure is printed
# too, as "bench server, client closes".
#
# Every server runs on the same SERVER_CORES, wrk on WRK_CORES, so that the
# load generator does not take the servers' cores. The servers are measured
# in turn, ROUNDS times, and the medians are compared, since a shared machine
# makes single runs noisy. For each run the cores kept busy by wrk and by the
# server (their CPU time over the run's wall time) are printed: a server well
# below its cores while wrk fills its own was limited by the load generator.
# The server's CPU time per request is printed too: on a machine whose other
# work takes cores from both sides, it compares the servers' costs where the
# rates compare their shares of the machine.
#
# Usage: Bench/http-vs-nginx.sh [build-dir] [seconds] [connections]
# Environment: ROUNDS (3), SERVER_CORES (0,1), WRK_CORES (2-4), WRK_THREADS
# (3), DB_PORT (23316, the private MariaDB).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$(realpath -m "${1:-$ROOT/build-release}")"
SECONDS_PER_RUN="${2:-10}"
CONNECTIONS="${3:-50}"
ROUNDS="${ROUNDS:-3}"
SERVER_CORES="${SERVER_CORES:-0,1}"
WRK_CORES="${WRK_CORES:-2-4}"
WRK_THREADS="${WRK_THREADS:-3}"
BENCH_SERVER="$BUILD/Bench/HttpBenchServer"
CORVEX="$BUILD/Projects/Corvex"
export DB_PORT="${DB_PORT:-23316}"
export DB_DIR="$BUILD/mariadb"
# The answer of "/AllClients" with no game server logged in.
ALL_CLIENTS_BODY='{"Client":[]}'

for tool in wrk nginx taskset; do
    if ! command -v "$tool" >/dev/null && [ ! -x "/usr/sbin/$tool" ]; then
        echo "$tool is not installed; run Scripts/install-deps.sh" >&2
        exit 1
    fi
done
NGINX="$(command -v nginx || echo /usr/sbin/nginx)"
CLOCK_TICKS="$(getconf CLK_TCK)"

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DENABLE_SANITIZERS=OFF >/dev/null
cmake --build "$BUILD" -j4 --target HttpBenchServer Corvex >/dev/null

WORK="$(mktemp -d)"
BENCH_PID=""
CORVEX_PID=""
NGINX_PID=""
DB_STARTED=""
stop_process() {
    if [ -n "$1" ]; then
        kill "$1" 2>/dev/null || true
        wait "$1" 2>/dev/null || true
    fi
}
cleanup() {
    stop_process "$BENCH_PID"
    stop_process "$CORVEX_PID"
    stop_process "$NGINX_PID"
    if [ -n "$DB_STARTED" ]; then "$ROOT/Scripts/db.sh" stop >/dev/null || true; fi
    rm -rf "$WORK"
}
trap cleanup EXIT

# A port below the range the kernel hands out to client sockets, which wrk's
# many short connections fill, in no use at all (a leftover connection on it
# would make the bind fail).
free_port() {
    local port low
    low=$(awk '{ print $1 }' /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 32768)
    for _ in $(seq 1 50); do
        port=$((10000 + RANDOM % (low - 10000)))
        if ! ss -tanH "sport = :$port" 2>/dev/null | grep -q .; then
            echo "$port"
            return 0
        fi
    done
    return 1
}

# Waits for an answer from a URL; Corvex answers only its own routes.
wait_answering() {
    for _ in $(seq 1 200); do
        if curl -s --max-time 2 -o /dev/null -H "Connection: close" "$1"; then return 0; fi
        sleep 0.05
    done
    echo "nothing answers $1" >&2
    return 1
}

# Fails unless the body at a URL is exactly the expected text.
check_body() {
    local body
    body="$(curl -s --max-time 2 -H "Connection: close" "$1")"
    if [ "$body" != "$2" ]; then
        echo "$1 answers \"$body\", not \"$2\"" >&2
        return 1
    fi
}

# CPU time (clock ticks) of a process and its threads, and of its children
# when it is nginx's master.
cpu_ticks() {
    local total=0 pid
    for pid in "$@"; do
        if [ -r "/proc/$pid/stat" ]; then
            total=$((total + $(awk '{ print $14 + $15 }' "/proc/$pid/stat")))
        fi
    done
    echo "$total"
}
server_pids() {
    echo "$1"
    pgrep -P "$1" 2>/dev/null || true
}

# Prints "requests/s average-latency p99-latency wrk-cores server-cores
# server-microseconds-per-request" of one wrk run against a URL, the server being the given pid; extra arguments
# go to wrk.
measure() {
    local url="$1" pid="$2"
    shift 2
    local pids before after out times
    pids=$(server_pids "$pid")
    # shellcheck disable=SC2086
    before=$(cpu_ticks $pids)
    out=$(/usr/bin/time -f '%e %U %S' -o "$WORK/wrk.time" taskset -c "$WRK_CORES" \
        wrk -t"$WRK_THREADS" -c"$CONNECTIONS" -d"${SECONDS_PER_RUN}s" --latency "$@" "$url")
    # shellcheck disable=SC2086
    after=$(cpu_ticks $pids)
    times=$(tail -n 1 "$WORK/wrk.time")
    if grep -q 'Non-2xx\|Socket errors' <<<"$out"; then
        grep 'Non-2xx\|Socket errors' <<<"$out" | sed "s|^|  $url: |" >&2
    fi
    awk -v times="$times" -v ticks=$((after - before)) -v hz="$CLOCK_TICKS" '
        /^Requests\/sec:/ { rps = $2 }
        $1 == "Latency" && avg == "" { avg = $2 }
        $1 == "99%" { p99 = $2 }
        END {
            split(times, t, " ")
            busy = ticks / hz / t[1]
            printf "%s %s %s %.2f %.2f %.1f\n", rps, avg, p99, (t[2] + t[3]) / t[1], busy, (rps > 0 ? busy * 1e6 / rps : 0)
        }' <<<"$out"
}

# The private payment database Corvex starts with.
if ! "$ROOT/Scripts/db.sh" status >/dev/null 2>&1; then
    "$ROOT/Scripts/db.sh" start >/dev/null
    DB_STARTED=1
fi
eval "$("$ROOT/Scripts/db.sh" env)"

BENCH_PORT=$(free_port)
taskset -c "$SERVER_CORES" "$BENCH_SERVER" "$BENCH_PORT" >"$WORK/bench.out" 2>&1 &
BENCH_PID=$!
wait_answering "http://127.0.0.1:$BENCH_PORT/"

CORVEX_PORT=$(free_port)
CORVEX_TCP_PORT=$(free_port)
mkdir -p "$WORK/corvex"
cat >"$WORK/corvex/cx.json" <<CONF
{
    "ServerConfig": {
        "MaxClients": 10,
        "ServicePort": $CORVEX_TCP_PORT,
        "ValidHost": ["127.0.0.1"],
        "KickClientKey": "bench-kick-key",
        "Http": { "Hostport": $CORVEX_PORT, "GenOrderSerialUrl": "/GenOrderSerial" },
        "Database": { "Hostname": "$DB_HOST", "Hostport": $DB_PORT, "Username": "$DB_USER",
                      "Password": "$DB_PASSWORD", "Database": "payment" }
    },
    "Handlers": {
        "PT_Oppo": { "Callback": "/oppo", "WorkerNum": 1, "OrderSerialFunction": "genOrderSerial",
                     "SecurityKey": "bench-key", "Products": [{ "ProductID": "gold_60", "Price": 600 }] }
    }
}
CONF
# Its log goes to a file, as an operator's would; every line is written
# before the call that logged it returns.
(cd "$WORK/corvex" && exec taskset -c "$SERVER_CORES" "$CORVEX" >"$WORK/corvex/corvex.log" 2>&1) &
CORVEX_PID=$!
if ! wait_answering "http://127.0.0.1:$CORVEX_PORT/AllClients"; then
    cat "$WORK/corvex/corvex.log" >&2
    exit 1
fi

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
        location = /AllClients { return 200 '$ALL_CLIENTS_BODY\n'; }
    }
}
CONF
taskset -c "$SERVER_CORES" "$NGINX" -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" -e "$WORK/nginx/logs/error.log" &
NGINX_PID=$!
wait_answering "http://127.0.0.1:$NGINX_PORT/"

check_body "http://127.0.0.1:$BENCH_PORT/" "ok"
check_body "http://127.0.0.1:$NGINX_PORT/" "ok"
check_body "http://127.0.0.1:$CORVEX_PORT/AllClients" "$ALL_CLIENTS_BODY"
check_body "http://127.0.0.1:$NGINX_PORT/AllClients" "$ALL_CLIENTS_BODY"

echo "servers on cores $SERVER_CORES; wrk on cores $WRK_CORES with $WRK_THREADS threads, $CONNECTIONS connections," \
    "${SECONDS_PER_RUN}s per run, \"Connection: close\""
printf '%-5s %-22s %12s %10s %10s %9s %12s %10s\n' "round" "server" "requests/s" "avg" "p99" "wrk cores" \
    "server cores" "server us/req"
: >"$WORK/runs"
run() {
    local round="$1" name="$2" url="$3" pid="$4"
    shift 4
    local figures
    figures=$(measure "$url" "$pid" "$@")
    echo "$name $figures" >>"$WORK/runs"
    # shellcheck disable=SC2086
    printf '%-5s %-22s %12s %10s %10s %9s %12s %10s\n' "$round" "$name" $figures
}
for round in $(seq 1 "$ROUNDS"); do
    run "$round" bench-server "http://127.0.0.1:$BENCH_PORT/" "$BENCH_PID" -H "Connection: close"
    run "$round" nginx "http://127.0.0.1:$NGINX_PORT/" "$NGINX_PID" -H "Connection: close"
    run "$round" corvex-allclients "http://127.0.0.1:$CORVEX_PORT/AllClients" "$CORVEX_PID" -H "Connection: close"
    run "$round" nginx-allclients "http://127.0.0.1:$NGINX_PORT/AllClients" "$NGINX_PID" -H "Connection: close"
done
# Let the TIME_WAIT sockets of the runs above not weigh on this one.
sleep 2
OPEN=$(measure "http://127.0.0.1:$BENCH_PORT/" "$BENCH_PID")

# The median of one column over a server's runs.
median() {
    awk -v name="$1" -v col="$2" '$1 == name { print $col }' "$WORK/runs" | sort -g |
        awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
echo
echo "medians of $ROUNDS rounds"
printf '%-30s %14s %9s %12s %14s\n' "server" "requests/s" "wrk cores" "server cores" "server us/req"
for name in bench-server nginx corvex-allclients nginx-allclients; do
    printf '%-30s %14s %9s %12s %14s\n' "$name" "$(median "$name" 2)" "$(median "$name" 5)" "$(median "$name" 6)" \
        "$(median "$name" 7)"
done
read -r OPEN_RPS _ _ OPEN_WRK_CORES OPEN_SERVER_CORES OPEN_COST <<<"$OPEN"
printf '%-30s %14s %9s %12s %14s\n' "bench-server-client-closes" "$OPEN_RPS" "$OPEN_WRK_CORES" "$OPEN_SERVER_CORES" \
    "$OPEN_COST"
# Rates ours/nginx; CPU time per request nginx/ours (above 1: ours costs less).
ratios() {
    awk -v label="$1" -v o="$(median "$2" 2)" -v n="$(median "$3" 2)" -v oc="$(median "$2" 7)" -v nc="$(median "$3" 7)" \
        'BEGIN { printf "ratio %s/nginx: %.2f (CPU per request, nginx/ours: %.2f)\n", label, o / n, (oc > 0 ? nc / oc : 0) }'
}
ratios "bench server" bench-server nginx
ratios "Corvex /AllClients" corvex-allclients nginx-allclients
