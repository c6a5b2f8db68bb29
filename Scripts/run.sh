#!/usr/bin/env bash
# Builds and runs the servers on the private MariaDB with the sample data.
#
#   Scripts/run.sh            both servers
#   Scripts/run.sh corvex     the payment server alone
#   Scripts/run.sh dunmere    the GM server alone
#
# Installs what is missing, builds in build/, starts the private MariaDB
# (data in build/mariadb, loaded with Sql/*.sql) and runs each program from
# build/run-<name>/, a working folder holding its sample configuration from
# Config/. Ctrl-C ends the programs and stops the database.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build"

case "${1:-}" in
    "") PROGRAMS=(corvex dunmere) ;;
    corvex | dunmere) PROGRAMS=("$1") ;;
    *) echo "usage: $0 [corvex|dunmere]" >&2; exit 2 ;;
esac

binary() {
    case "$1" in
        corvex) echo "$BUILD/Projects/Corvex" ;;
        dunmere) echo "$BUILD/Projects/Dunmere" ;;
    esac
}

files() {
    case "$1" in
        corvex) echo "cx.json forbidden.txt" ;;
        dunmere) echo "dmr.json" ;;
    esac
}

"$ROOT/Scripts/install-deps.sh"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTS=OFF -DBUILD_BENCH=OFF >/dev/null
targets=()
for p in "${PROGRAMS[@]}"; do
    targets+=(--target "$(basename "$(binary "$p")")")
done
cmake --build "$BUILD" -j "$(nproc)" "${targets[@]}"

export DB_DIR="$BUILD/mariadb"
"$ROOT/Scripts/db.sh" start

pids=()
stop_all() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    "$ROOT/Scripts/db.sh" stop || true
}
trap stop_all EXIT
trap 'exit 130' INT TERM

for p in "${PROGRAMS[@]}"; do
    workdir="$BUILD/run-$p"
    mkdir -p "$workdir"
    for f in $(files "$p"); do
        cp "$ROOT/Config/$f" "$workdir/$f"
    done
    (cd "$workdir" && exec "$(binary "$p")") &
    pids+=($!)
    echo "$(basename "$(binary "$p")") started (pid $!) in $workdir"
done

# Returns when any program ends; the trap stops the others and the database.
status=0
wait -n "${pids[@]}" || status=$?
echo "a server exited with status $status"
exit "$status"
