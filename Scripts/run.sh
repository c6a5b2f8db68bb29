#!/usr/bin/env bash
# Builds and runs the servers on the private MariaDB with the sample data.
#
#   Scripts/run.sh            both servers
#   Scripts/run.sh corvex     the payment server alone
#   Scripts/run.sh dunmere    the GM server alone
#
# Installs what is missing, builds in build/, starts the private MariaDB
# (data in build/mariadb, loaded with Sql/*.sql) unless it is already up, and
# runs each program from build/run-<name>/. The configuration files there are
# links to Config/, so Config/cx.json, Config/forbidden.txt and Config/dmr.json
# are the files the programs read, at start and at every reload.
#
# Ctrl-C ends this run's programs. The database stops with the last run.sh
# that uses it (two runs in two terminals share it); a database that was up
# before any run.sh started it is left running.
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
# Unset: the port the folder's server runs on, else db.sh's default.
if [ -z "${DB_PORT:-}" ]; then
    DB_PORT="$("$ROOT/Scripts/db.sh" env | sed -n 's/^export DB_PORT=//p')"
fi
export DB_PORT
# Warns when no database link of a configuration names the database's port.
for p in "${PROGRAMS[@]}"; do
    config="$ROOT/Config/$(files "$p" | cut -d' ' -f1)"
    if ! grep -Eq "\"Hostport\"[[:space:]]*:[[:space:]]*$DB_PORT([^0-9]|\$)" "$config"; then
        echo "run.sh: warning: ${config#"$ROOT"/} names no database on port $DB_PORT (DB_PORT)" >&2
    fi
done

# One file per run.sh using the database, named by its pid; the marker holds
# the pid of the database server a run.sh started, so the last run stops it.
USERS="$DB_DIR/run-users"
STARTED_BY_RUN="$DB_DIR/run-started"
mkdir -p "$USERS"

db() {
    # fd 8 holds the lock below; the database server must not inherit it.
    "$ROOT/Scripts/db.sh" "$@" 8>&-
}

db_pid() {
    tr -dc '0-9' <"$DB_DIR/mariadbd.pid" 2>/dev/null || true
}

# True when the running database is the one a run.sh started.
started_by_run() {
    [ -s "$STARTED_BY_RUN" ] && [ "$(cat "$STARTED_BY_RUN")" = "$(db_pid)" ]
}

# Drops the files of runs that are gone (ended by SIGKILL, say).
prune_users() {
    local f pid
    for f in "$USERS"/*; do
        [ -e "$f" ] || continue
        pid="$(basename "$f")"
        if ! tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -q 'run\.sh'; then
            rm -f "$f"
        fi
    done
}

other_users() {
    local f
    for f in "$USERS"/*; do
        [ -e "$f" ] || continue
        [ "$(basename "$f")" = "$$" ] || basename "$f"
    done
}

# Registering and starting, or unregistering and stopping, happen under one
# lock, so two runs starting or ending together agree on who stops it.
exec 8>"$DB_DIR/.run-lock"
flock 8
prune_users
if db status >/dev/null 2>&1; then
    # Loading Sql/ again would put the sample rows back under the other
    # run's programs; the database is used as it is.
    echo "run.sh: MariaDB already running on 127.0.0.1:$DB_PORT, used as it is"
else
    db start
    db_pid >"$STARTED_BY_RUN"
fi
touch "$USERS/$$"
flock -u 8

pids=()
names=()
stop_all() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    flock 8
    rm -f "$USERS/$$"
    prune_users
    local others
    others="$(other_users | tr '\n' ' ')"
    if [ -n "$others" ]; then
        echo "run.sh: MariaDB left running for the other run.sh (pid ${others% })"
    elif started_by_run; then
        db stop || true
        rm -f "$STARTED_BY_RUN"
    else
        echo "run.sh: MariaDB was running before run.sh started: left running"
    fi
    flock -u 8
}
trap stop_all EXIT
trap 'exit 130' INT TERM

for p in "${PROGRAMS[@]}"; do
    workdir="$BUILD/run-$p"
    mkdir -p "$workdir"
    for f in $(files "$p"); do
        live="$workdir/$f"
        # A copy an earlier run.sh left there, perhaps edited: kept aside.
        if [ -f "$live" ] && [ ! -L "$live" ]; then
            if cmp -s "$live" "$ROOT/Config/$f"; then
                rm -f "$live"
            else
                kept="$live.$(date +%Y%m%d-%H%M%S)"
                mv "$live" "$kept"
                echo "run.sh: $live differs from Config/$f; kept as $kept. The program reads Config/$f." >&2
            fi
        fi
        ln -sfn "$ROOT/Config/$f" "$live"
    done
    (cd "$workdir" && exec "$(binary "$p")" 8>&-) &
    pids+=($!)
    names+=("$(basename "$(binary "$p")")")
    echo "run.sh: ${names[-1]} started (pid $!) in $workdir, reading Config/$(files "$p" | tr ' ' ',')"
done

# Returns when any program ends; the trap stops the others and the database.
status=0
ended=""
wait -n -p ended "${pids[@]}" || status=$?
for i in "${!pids[@]}"; do
    if [ "${pids[$i]}" = "$ended" ]; then
        echo "run.sh: ${names[$i]} (pid $ended) exited with status $status" >&2
    fi
done
exit "$status"
