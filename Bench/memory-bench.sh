#!/usr/bin/env bash
# Resident memory (VmRSS) of both programs as they answer: Dunmere after N1
# and N2 signed ServerInfo requests from 8 clients (Bench/DunmereMemory), and
# Corvex at the start, after a quarter and after all notifications of the
# payment soak (Bench/PaymentSoak, with its database crashes and game-server
# reconnects). Memory kept per request shows as growth between the last two
# figures of each.
#
# Builds a Release build without sanitizers in build-bench/, runs a private
# MariaDB whose data lives in build-bench/mariadb on its own port (the soak
# kills and restarts that server; stopped again on exit). Everything is on
# 127.0.0.1; each program is bounded to 10 minutes.
# Usage: Bench/memory-bench.sh [N1] [N2] [soak notifications]
#   defaults: 20000 and 80000 GM requests, 20000 notifications
# Environment: BUILD (build folder), DB_PORT (default 23318).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD:-$ROOT/build-bench}"
FIRST="${1:-20000}"
SECOND="${2:-80000}"
NOTIFICATIONS="${3:-20000}"
# Not the tests' port, so the soak never kills their server.
export DB_PORT="${DB_PORT:-23318}"
export DB_DIR="$BUILD/mariadb"

cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DENABLE_SANITIZERS=OFF -DENABLE_TSAN=OFF >/dev/null
cmake --build "$BUILD" -j4 --target Dunmere DunmereMemory Corvex PaymentSoak >/dev/null

cleanup() { "$ROOT/Scripts/db.sh" stop >/dev/null || true; }
trap cleanup EXIT
"$ROOT/Scripts/db.sh" start >/dev/null
eval "$("$ROOT/Scripts/db.sh" env)"

# The programs bound every wait; this bounds the programs.
timeout 600 "$BUILD/Bench/DunmereMemory" "$BUILD/Projects/Dunmere" "$FIRST" "$SECOND" 8
timeout 600 "$BUILD/Bench/PaymentSoak" "$BUILD/Projects/Corvex" "$ROOT/Scripts/db.sh" "$NOTIFICATIONS" 16 2 \
    "$BUILD/memory-soak-corvex.log" | sed -n '/^payment soak: lost/p; /^Corvex resident memory/,$p'
