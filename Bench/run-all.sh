#!/usr/bin/env bash
# Runs every benchmark of Bench/ and prints one table of the figures and their
# ratios to their reference tools: the LZW coder against ncompress, the HTTP
# server (alone and as Corvex's "/AllClients" route) against nginx, Corvex's
# payment road (8 and 32 HTTP clients, 2 and 4 pay workers) against
# mariadb-slap making the same database calls on a plain and on a compressed
# link, Dunmere's GM queries against the same statements run straight through
# Engine::DB, the TCP service (no reference tool; its figure alone), and the
# payment soak's lost and doubled payments under database crashes and
# game-server reconnects (both must be 0), and the resident memory of Dunmere
# and Corvex after two numbers of requests.
# Each benchmark's own output is kept in the output folder.
# Usage: Bench/run-all.sh [output-folder]   (default build-release/bench-out)
# Environment: BUILD (the one Release build folder of every benchmark,
# default build-release), DB_PORT
# (the private MariaDB of the payment and HTTP benchmarks, default 23316), and
# LZW_ROUNDS, HTTP_SECONDS, PAYMENTS, GM_REQUESTS, NET_CONNECTIONS, NET_FRAMES,
# SOAK_NOTIFICATIONS, MEMORY_GM_REQUESTS (two numbers) and
# MEMORY_NOTIFICATIONS to shorten
# or lengthen the runs.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD:-$ROOT/build-release}"
OUT="${1:-$BUILD/bench-out}"
mkdir -p "$OUT"

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DENABLE_SANITIZERS=OFF -DBUILD_TESTS=ON >/dev/null
cmake --build "$BUILD" -j4 --target CompressBench HttpBenchServer Corvex NetBench >/dev/null

run() {
    local name="$1"
    shift
    echo "running $name ..." >&2
    if ! "$@" >"$OUT/$name.txt" 2>&1; then
        echo "$name failed; its output:" >&2
        cat "$OUT/$name.txt" >&2
        exit 1
    fi
}

run lzw "$ROOT/Bench/lzw-vs-compress.sh" "$BUILD" "${LZW_ROUNDS:-10}"
run http "$ROOT/Bench/http-vs-nginx.sh" "$BUILD" "${HTTP_SECONDS:-10}"
# The payment goals hold at 8 and 32 HTTP clients, with 2 and with 4 workers.
PAYMENT_RUNS=("8 2" "32 2" "8 4" "32 4")
for settings in "${PAYMENT_RUNS[@]}"; do
    read -r clients workers <<<"$settings"
    run "payments-$clients-$workers" env BUILD="$BUILD" "$ROOT/Bench/corvex-bench.sh" "${PAYMENTS:-3000}" "$clients" \
        "$workers"
done
run gm env BUILD="$BUILD" "$ROOT/Bench/dunmere-bench.sh" "${GM_REQUESTS:-200}"
run net "$BUILD/Bench/NetBench" "${NET_CONNECTIONS:-1000}" "${NET_FRAMES:-200000}"
run soak env BUILD="$BUILD" "$ROOT/Bench/payment-soak.sh" "${SOAK_NOTIFICATIONS:-10000}"
read -r MEMORY_N1 MEMORY_N2 <<<"${MEMORY_GM_REQUESTS:-20000 80000}"
run memory env BUILD="$BUILD" "$ROOT/Bench/memory-bench.sh" "$MEMORY_N1" "$MEMORY_N2" "${MEMORY_NOTIFICATIONS:-20000}"

# The figure after a label: the first number that follows it on the first line
# that holds the label (and matches the optional third argument, a regular
# expression).
figure() {
    awk -v label="$2" -v line="${3:-}" 'index($0, label) && $0 ~ line {
        s = substr($0, index($0, label) + length(label));
        if (match(s, /[0-9]+(\.[0-9]+)?/)) { print substr(s, RSTART, RLENGTH); exit } }' "$OUT/$1.txt"
}
# The second column of the table row that starts with a word.
column() {
    awk -v row="$2" '$1 == row { print $2; exit }' "$OUT/$1.txt"
}

LZW_OURS=$(figure lzw "ours (Engine::Compress, per message):")
LZW_THEIRS=$(figure lzw "theirs (ncompress, whole file):")
HTTP_OURS=$(column http bench-server)
HTTP_NGINX=$(column http nginx)
CORVEX_HTTP=$(column http corvex-allclients)
CORVEX_NGINX=$(column http nginx-allclients)
GM_CHEAP=$(figure gm "median" "PlayerStateCheck.* 1 clients:")
GM_CHEAP_RAW=$(figure gm "median" "PlayerStateCheck.*straight")
GM_LOGS=$(figure gm "median" "MoneyChangeLog.* 1 clients:")
GM_LOGS_RAW=$(figure gm "median" "MoneyChangeLog.*straight")
NET_LOADED=$(figure net "loaded (2000 in flight):")
SOAK_LOST_DOUBLED=$(awk -F'= ' '/^payment soak: lost \/ doubled = / { print $2; exit }' "$OUT/soak.txt")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

printf '%-40s %14s %-34s %14s %7s\n' "benchmark" "ours" "reference" "reference" "ratio"
printf '%-40s %14s %-34s %14s %7s\n' "LZW per message, MB/s" "$LZW_OURS" "ncompress, whole file" "$LZW_THEIRS" \
    "$(ratio "$LZW_OURS" "$LZW_THEIRS")"
printf '%-40s %14s %-34s %14s %7s\n' "HTTP trivial route, requests/s" "$HTTP_OURS" "nginx, 2 workers" "$HTTP_NGINX" \
    "$(ratio "$HTTP_OURS" "$HTTP_NGINX")"
printf '%-40s %14s %-34s %14s %7s\n' "Corvex /AllClients, requests/s" "$CORVEX_HTTP" "nginx, 2 workers, same 14 bytes" \
    "$CORVEX_NGINX" "$(ratio "$CORVEX_HTTP" "$CORVEX_NGINX")"
for settings in "${PAYMENT_RUNS[@]}"; do
    read -r clients workers <<<"$settings"
    name="payments-$clients-$workers"
    ours=$(figure "$name" "Corvex end to end:")
    plain=$(figure "$name" "raw, mariadb-slap:")
    compressed=$(figure "$name" "raw, mariadb-slap --compress:")
    printf '%-40s %14s %-34s %14s %7s\n' "payments/s, $clients clients, $workers workers" "$ours" \
        "mariadb-slap, same calls" "$plain" "$(ratio "$ours" "$plain")"
    printf '%-40s %14s %-34s %14s %7s\n' "" "" "mariadb-slap --compress" "$compressed" \
        "$(ratio "$ours" "$compressed")"
    printf '%-40s %14s %-34s %14s %7s\n' "  delivery median, ms" "$(figure "$name" "notification to delivery: median")" \
        "(goal at 8 clients: 10 ms)" "-" "-"
done
printf '%-40s %14s %-34s %14s %7s\n' "Dunmere PlayerStateCheck, median ms" "$GM_CHEAP" "same statement via Engine::DB" \
    "$GM_CHEAP_RAW" "$(ratio "$GM_CHEAP" "$GM_CHEAP_RAW")"
printf '%-40s %14s %-34s %14s %7s\n' "Dunmere MoneyChangeLog 7 days, median ms" "$GM_LOGS" "same statements via Engine::DB" \
    "$GM_LOGS_RAW" "$(ratio "$GM_LOGS" "$GM_LOGS_RAW")"
printf '%-40s %14s %-34s %14s %7s\n' "TCP service, 1000 links, frames/s" "$NET_LOADED" "(no reference tool)" "-" "-"
printf '%-40s %14s %-34s %14s %7s\n' "payment soak: lost / doubled" "$SOAK_LOST_DOUBLED" "(must be 0 / 0)" "-" "-"
# The memory tables: the rows after each program's heading, "count KiB".
memory_rows() {
    awk -v head="$1" 'index($0, head) == 1 { on = 1; getline; next } on && /^[0-9]+ +[0-9]+$/ { print; next } { on = 0 }' \
        "$OUT/memory.txt"
}
while read -r count kib; do
    printf '%-40s %14s %-34s %14s %7s\n' "Dunmere VmRSS after $count GM requests, KiB" "$kib" "(flat when nothing is kept)" \
        "-" "-"
done < <(memory_rows "Dunmere resident memory")
while read -r count kib; do
    printf '%-40s %14s %-34s %14s %7s\n' "Corvex VmRSS after $count payments, KiB" "$kib" "(soak with crashes)" "-" "-"
done < <(memory_rows "Corvex resident memory")
echo "(each benchmark's full output: $OUT)"
