#!/usr/bin/env bash
# Payments per second of Corvex end to end (signed notification answered,
# delivered to a game server, acknowledged and recorded) against raw rates of
# the same stored-procedure calls over as many connections as Corvex has
# workers: mariadb-slap's (a plain-text client, one round trip per call), on a
# plain link and on the compressed protocol Corvex's links speak, and
# Engine::DB's (prepared calls); prints them all and Corvex's ratio to each.
#
# Builds a Release build without sanitizers in build-bench/, runs a private
# MariaDB whose data lives in build-bench/mariadb on its own port (stopped
# again on exit), and runs Bench/CorvexBench once per HTTP client count.
# Everything is on 127.0.0.1.
# Usage: Bench/corvex-bench.sh [notifications] [http-clients] [workers] [rounds]
#   defaults: 5000 notifications, HTTP clients "8,32" (one run per count of
#   the comma-separated list), 2 workers, 3 rounds (the measurements alternate
#   and their medians are compared)
# Environment: BUILD (build folder), DB_PORT (default 23316), COMMIT_FLUSH
#   (the server's innodb_flush_log_at_trx_commit: 1, the default, makes every
#   commit wait for the disk, as a deployment does; 2 lets commits go without
#   waiting, which takes a slow or shared disk out of every side's rate, so
#   the figures show what the program adds to the database's own work).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD:-$ROOT/build-bench}"
COUNT="${1:-5000}"
CLIENTS="${2:-8,32}"
WORKERS="${3:-2}"
ROUNDS="${4:-3}"
# Not the tests' port, so a benchmark never meets their server.
export DB_PORT="${DB_PORT:-23316}"
export DB_DIR="$BUILD/mariadb"

command -v mariadb-slap >/dev/null || { echo "mariadb-slap not found: install mariadb-client" >&2; exit 1; }

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DENABLE_SANITIZERS=OFF -DENABLE_TSAN=OFF >/dev/null
cmake --build "$BUILD" -j4 --target Corvex CorvexBench >/dev/null

cleanup() { "$ROOT/Scripts/db.sh" stop >/dev/null || true; }
trap cleanup EXIT
"$ROOT/Scripts/db.sh" start >/dev/null
eval "$("$ROOT/Scripts/db.sh" env)"
COMMIT_FLUSH="${COMMIT_FLUSH:-1}"
[[ "$COMMIT_FLUSH" =~ ^[012]$ ]] || { echo "COMMIT_FLUSH is 0, 1 or 2" >&2; exit 2; }
MYSQL_PWD="$DB_PASSWORD" mariadb --no-defaults --host="$DB_HOST" --port="$DB_PORT" --user="$DB_USER" \
    -e "SET GLOBAL innodb_flush_log_at_trx_commit = $COMMIT_FLUSH"
echo "innodb_flush_log_at_trx_commit = $COMMIT_FLUSH"

IFS=',' read -r -a CLIENT_COUNTS <<<"$CLIENTS"
for clients in "${CLIENT_COUNTS[@]}"; do
    # The program bounds every wait; this bounds the program.
    timeout 900 "$BUILD/Bench/CorvexBench" "$BUILD/Projects/Corvex" "$COUNT" "$clients" "$WORKERS" "$ROUNDS"
done
