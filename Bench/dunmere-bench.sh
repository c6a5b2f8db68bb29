#!/usr/bin/env bash
# GM queries answered by Dunmere (a cheap single-database query and a
# log-table query over 7 days) from 1 and from 16 concurrent clients:
# requests per second and latency (median, 99th percentile), next to the
# time of the same statements run straight through Engine::DB.
#
# Builds a Release build without sanitizers in build-bench/, runs a private
# MariaDB whose data lives in build-bench/mariadb on its own port (stopped
# again on exit) with the sample game and log databases, and runs
# Bench/DunmereBench. Everything is on 127.0.0.1.
# Usage: Bench/dunmere-bench.sh [requests per client] [workers]
#   defaults: 200 requests per client, 2 GM workers
# Environment: BUILD (build folder), DB_PORT (default 23317).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD:-$ROOT/build-bench}"
REQUESTS="${1:-200}"
WORKERS="${2:-2}"
# Not the tests' port, so a benchmark never meets their server.
export DB_PORT="${DB_PORT:-23317}"
export DB_DIR="$BUILD/mariadb"

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DENABLE_SANITIZERS=OFF -DENABLE_TSAN=OFF >/dev/null
cmake --build "$BUILD" -j4 --target Dunmere DunmereBench >/dev/null

cleanup() { "$ROOT/Scripts/db.sh" stop >/dev/null || true; }
trap cleanup EXIT
"$ROOT/Scripts/db.sh" start >/dev/null
eval "$("$ROOT/Scripts/db.sh" env)"

# The program bounds every wait; this bounds the program.
timeout 900 "$BUILD/Bench/DunmereBench" "$BUILD/Projects/Dunmere" "$REQUESTS" "$WORKERS"
