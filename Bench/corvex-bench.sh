#!/usr/bin/env bash
# Payments per second of Corvex end to end (signed notification answered,
# delivered to a game server, acknowledged and recorded) against the raw rate
# of the same stored-procedure calls made straight through Engine::DB with as
# many connections as Corvex has workers; prints both and their ratio.
#
# Builds a Release build without sanitizers in build-bench/, runs a private
# MariaDB whose data lives in build-bench/mariadb on its own port (stopped
# again on exit), and runs Bench/CorvexBench. Everything is on 127.0.0.1.
# Usage: Bench/corvex-bench.sh [notifications] [http-clients] [workers] [rounds]
#   defaults: 5000 notifications, 8 HTTP clients, 2 workers, 3 rounds (the
#   two measurements alternate and their medians are compared)
# Environment: BUILD (build folder), DB_PORT (default 23316).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD:-$ROOT/build-bench}"
COUNT="${1:-5000}"
CLIENTS="${2:-8}"
WORKERS="${3:-2}"
ROUNDS="${4:-3}"
# Not the tests' port, so a benchmark never meets their server.
export DB_PORT="${DB_PORT:-23316}"
export DB_DIR="$BUILD/mariadb"

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DENABLE_SANITIZERS=OFF -DENABLE_TSAN=OFF >/dev/null
cmake --build "$BUILD" -j4 --target Corvex CorvexBench >/dev/null

cleanup() { "$ROOT/Scripts/db.sh" stop >/dev/null || true; }
trap cleanup EXIT
"$ROOT/Scripts/db.sh" start >/dev/null
eval "$("$ROOT/Scripts/db.sh" env)"

# The program bounds every wait; this bounds the program.
timeout 600 "$BUILD/Bench/CorvexBench" "$BUILD/Projects/Corvex" "$COUNT" "$CLIENTS" "$WORKERS" "$ROUNDS"
