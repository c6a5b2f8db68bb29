#!/usr/bin/env bash
# Builds and runs a server on the private MariaDB with the sample data.
#
#   Scripts/run.sh corvex    the payment server, in the foreground
#
# Installs what is missing, builds in build/, starts the private MariaDB
# (data in build/mariadb, loaded with Sql/*.sql) and runs the program from
# build/run-<name>/, a working folder holding the sample configuration from
# Config/. Ctrl-C ends the program and stops the database.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build"
PROGRAM="${1:-}"

case "$PROGRAM" in
    corvex) BINARY="$BUILD/Projects/Corvex"; FILES=(cx.json forbidden.txt) ;;
    *) echo "usage: $0 corvex" >&2; exit 2 ;;
esac

"$ROOT/Scripts/install-deps.sh"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTS=OFF -DBUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j "$(nproc)" --target "$(basename "$BINARY")"

export DB_DIR="$BUILD/mariadb"
"$ROOT/Scripts/db.sh" start
trap '"$ROOT/Scripts/db.sh" stop || true' EXIT

WORKDIR="$BUILD/run-$PROGRAM"
mkdir -p "$WORKDIR"
for f in "${FILES[@]}"; do
    cp "$ROOT/Config/$f" "$WORKDIR/$f"
done
cd "$WORKDIR"
status=0
"$BINARY" || status=$?
echo "$(basename "$BINARY") exited with status $status"
