#!/usr/bin/env bash
# Payment soak: Corvex under concurrent signed notifications of three channel
# families (with repeats, re-signed retries and unpaid statuses) while its
# database is SIGKILLed and restarted twice and each of two game servers drops
# its link once. Checks that every payment answered with success is stored
# once and delivered once, none lost, none doubled, nothing credited for an
# unpaid status; prints the counts and exits non-zero on any mismatch.
#
# Builds a Release build without sanitizers in build-bench/, runs a private
# MariaDB whose data lives in build-bench/mariadb on its own port (the soak
# kills and restarts that server only; stopped again on exit), and runs
# Bench/PaymentSoak. Everything is on 127.0.0.1; the run is bounded to 10
# minutes. Corvex's own output is kept in build-bench/payment-soak-corvex.log.
# Usage: Bench/payment-soak.sh [notifications] [channel-clients] [workers]
#   defaults: 10000 notifications, 16 clients, 2 workers per pay type
# Environment: BUILD (build folder), DB_PORT (default 23354).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD:-$ROOT/build-bench}"
COUNT="${1:-10000}"
CLIENTS="${2:-16}"
WORKERS="${3:-2}"
# Not the tests' port, so the soak never kills their server.
export DB_PORT="${DB_PORT:-23354}"
export DB_DIR="$BUILD/mariadb"

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DENABLE_SANITIZERS=OFF -DENABLE_TSAN=OFF >/dev/null
cmake --build "$BUILD" -j4 --target Corvex PaymentSoak >/dev/null

cleanup() { "$ROOT/Scripts/db.sh" stop >/dev/null || true; }
trap cleanup EXIT
"$ROOT/Scripts/db.sh" start >/dev/null
eval "$("$ROOT/Scripts/db.sh" env)"

# The program bounds every wait; this bounds the program.
timeout 600 "$BUILD/Bench/PaymentSoak" "$BUILD/Projects/Corvex" "$ROOT/Scripts/db.sh" "$COUNT" "$CLIENTS" \
    "$WORKERS" "$BUILD/payment-soak-corvex.log"
