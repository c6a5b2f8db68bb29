#!/usr/bin/env bash
# Private MariaDB server for the tests and the local run.
#
#   db.sh start    initialise (once) and start the server, create the program
#                  user, load every Sql/<name>.sql into database <name>
#   db.sh stop     stop the server started from this data folder
#   db.sh kill     end the server of this data folder at once (SIGKILL, no
#                  shutdown), as a crash would; waits for it to be gone
#   db.sh status   exit 0 when the server answers; says on which port
#   db.sh env      print export lines for DB_HOST, DB_PORT, DB_USER, DB_PASSWORD
#
# Settings from the environment (defaults in brackets):
#   DB_DIR [<repo>/build-asan/mariadb]  data folder, socket, pid and log live here
#   DB_PORT [the port of the folder's running server, else 23306]
#                                       TCP port, bound on 127.0.0.1 only
#   DB_USER [corvex], DB_PASSWORD [corvex-test]
#
# The port a server was started on is kept in its folder (DB_DIR/port), so
# every verb, from any shell, works on that server with DB_DIR alone: `env`
# and `status` report the port it runs on. A DB_PORT that names another port
# than the one the folder's running server uses is an error, for every verb.
#
# Never touches the system's server, its configuration or its paths: the
# server runs with --no-defaults from the data folder alone.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
DB_DIR="${DB_DIR:-$ROOT/build-asan/mariadb}"
# The server is found by its command line, which holds the absolute path: a
# relative folder would read as "not running" from anywhere else.
DB_DIR="$(realpath -m -- "$DB_DIR")"
DB_HOST="127.0.0.1"
# Below the ephemeral port range, so no outgoing connection of a test can
# hold it when the server starts.
DEFAULT_PORT=23306
# Empty when not given; the port is settled once the functions below can
# look at the folder's server.
DB_PORT_GIVEN="${DB_PORT:-}"
DB_USER="${DB_USER:-corvex}"
DB_PASSWORD="${DB_PASSWORD:-corvex-test}"
START_TIMEOUT=30
STOP_TIMEOUT=30

DATA="$DB_DIR/data"
PIDFILE="$DB_DIR/mariadbd.pid"
PORTFILE="$DB_DIR/port"
LOGFILE="$DB_DIR/error.log"
SOCKET="$DB_DIR/mariadbd.sock"
# A unix socket path is limited to about 107 bytes; deep checkouts fall back
# to a short path derived from the data folder.
if [ "${#SOCKET}" -gt 100 ]; then
    SOCKET="/tmp/corvex-db-$(printf '%s' "$DB_DIR" | md5sum | cut -c1-12).sock"
fi

OS_USER="$(id -un)"

die() { echo "db.sh: $*" >&2; exit 1; }

find_tool() {
    local name
    for name in "$@"; do
        if command -v "$name" >/dev/null 2>&1; then command -v "$name"; return 0; fi
        if [ -x "/usr/sbin/$name" ]; then echo "/usr/sbin/$name"; return 0; fi
        if [ -x "/usr/bin/$name" ]; then echo "/usr/bin/$name"; return 0; fi
    done
    return 1
}

# Administrative client: connects through our socket as the OS user, which
# the initialisation set up with socket authentication (no password stored).
admin_sql() {
    "$CLIENT" --no-defaults --protocol=socket --socket="$SOCKET" --user="$OS_USER" \
        --default-character-set=utf8mb4 --batch "$@"
}

# Prints the pid of the server running from our data folder, or fails.
our_pid() {
    [ -f "$PIDFILE" ] || return 1
    local pid
    pid="$(tr -dc '0-9' <"$PIDFILE")"
    [ -n "$pid" ] || return 1
    kill -0 "$pid" 2>/dev/null || return 1
    # Guard against a recycled pid: the process must be a server on our data.
    tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | grep -qF -- "--datadir=$DATA" || return 1
    echo "$pid"
}

# Prints the port the server of our data folder runs on, or fails when none
# runs there. A server started before the port was kept in the folder still
# has it on its command line.
running_port() {
    local pid port=""
    pid="$(our_pid)" || return 1
    [ -f "$PORTFILE" ] && port="$(tr -dc '0-9' <"$PORTFILE")"
    if [ -z "$port" ]; then
        port="$(tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | sed -n 's/^--port=\([0-9]*\)$/\1/p' | head -n 1)"
    fi
    [ -n "$port" ] || return 1
    echo "$port"
}

answers() {
    "$ADMIN" --no-defaults --protocol=socket --socket="$SOCKET" --user="$OS_USER" \
        --connect-timeout=2 ping >/dev/null 2>&1
}

sql_quote() {
    # Single-quoted SQL string literal: double backslashes and quotes.
    local s="${1//\\/\\\\}"
    s="${s//\'/\'\'}"
    printf "'%s'" "$s"
}

init_data() {
    [ -d "$DATA/mysql" ] && return 0
    local installer
    installer="$(find_tool mariadb-install-db mysql_install_db)" \
        || die "mariadb-install-db not found: install mariadb-server (Scripts/install-deps.sh)"
    rm -rf "$DATA"
    mkdir -p "$DATA"
    echo "db.sh: initialising $DATA"
    if ! "$installer" --no-defaults --datadir="$DATA" --user="$OS_USER" \
        --auth-root-authentication-method=socket --skip-test-db \
        >"$DB_DIR/install.log" 2>&1; then
        cat "$DB_DIR/install.log" >&2
        rm -rf "$DATA"
        die "initialising the data folder failed"
    fi
}

port_free() {
    if (exec 3<>"/dev/tcp/$DB_HOST/$DB_PORT") 2>/dev/null; then
        die "port $DB_PORT on $DB_HOST is taken by another process; set DB_PORT"
    fi
}

start_server() {
    local server
    server="$(find_tool mariadbd mysqld)" \
        || die "mariadbd not found: install mariadb-server (Scripts/install-deps.sh)"
    port_free
    rm -f "$PIDFILE" "$SOCKET"
    # Written before the launch: any server found on this folder's pid file
    # from now on is the one started on this port.
    printf '%s\n' "$DB_PORT" >"$PORTFILE"
    mkdir -p "$DB_DIR/tmp"
    : >"$LOGFILE"
    local extra=()
    if [ "$(id -u)" -eq 0 ]; then extra+=(--user=root); fi
    # setsid: the server must outlive this script and not share its signals.
    setsid "$server" --no-defaults \
        --datadir="$DATA" --socket="$SOCKET" --pid-file="$PIDFILE" \
        --log-error="$LOGFILE" --tmpdir="$DB_DIR/tmp" \
        --bind-address="$DB_HOST" --port="$DB_PORT" --skip-name-resolve \
        --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
        --innodb-buffer-pool-size=64M --innodb-log-file-size=48M \
        --max-connections=500 --skip-log-bin \
        "${extra[@]}" </dev/null >/dev/null 2>&1 9>&- &
    local launched=$!
    local deadline=$((SECONDS + START_TIMEOUT))
    while [ "$SECONDS" -lt "$deadline" ]; do
        if answers; then return 0; fi
        if ! kill -0 "$launched" 2>/dev/null; then
            tail -n 30 "$LOGFILE" >&2 || true
            die "server exited during start-up"
        fi
        sleep 0.3
    done
    tail -n 30 "$LOGFILE" >&2 || true
    kill "$launched" 2>/dev/null || true
    die "server did not answer within ${START_TIMEOUT}s"
}

ensure_user() {
    local user pass
    user="$(sql_quote "$DB_USER")"
    pass="$(sql_quote "$DB_PASSWORD")"
    admin_sql -e "CREATE USER IF NOT EXISTS $user@'%' IDENTIFIED BY $pass;
ALTER USER $user@'%' IDENTIFIED BY $pass;
CREATE USER IF NOT EXISTS $user@'localhost' IDENTIFIED BY $pass;
ALTER USER $user@'localhost' IDENTIFIED BY $pass;
GRANT ALL PRIVILEGES ON *.* TO $user@'%';
GRANT ALL PRIVILEGES ON *.* TO $user@'localhost';
FLUSH PRIVILEGES;"
}

load_sql() {
    local f db
    shopt -s nullglob
    for f in "$ROOT"/Sql/*.sql; do
        db="$(basename "$f" .sql)"
        [[ "$db" =~ ^[A-Za-z0-9_]+$ ]] || die "Sql/$db.sql: database names use letters, digits and _ only"
        admin_sql -e "CREATE DATABASE IF NOT EXISTS \`$db\` CHARACTER SET utf8mb4"
        if ! admin_sql --database="$db" <"$f"; then
            die "loading Sql/$db.sql failed"
        fi
    done
    shopt -u nullglob
}

cmd_start() {
    mkdir -p "$DB_DIR"
    CLIENT="$(find_tool mariadb mysql)" || die "mariadb client not found: install mariadb-client"
    ADMIN="$(find_tool mariadb-admin mysqladmin)" || die "mariadb-admin not found: install mariadb-client"
    # Serialise concurrent starts on the same folder.
    exec 9>"$DB_DIR/.lock"
    flock -w "$((START_TIMEOUT * 2))" 9 || die "another db.sh holds $DB_DIR/.lock"
    if our_pid >/dev/null && answers; then
        :
    else
        if pid="$(our_pid)"; then
            # Running but not answering: restart it.
            cmd_stop
        fi
        # Before the initialisation, which takes a while the first time.
        port_free
        init_data
        start_server
        echo "db.sh: MariaDB running on $DB_HOST:$DB_PORT (data in $DATA)"
    fi
    ensure_user
    load_sql
}

cmd_stop() {
    local pid
    if ! pid="$(our_pid)"; then
        rm -f "$PIDFILE"
        return 0
    fi
    kill -TERM "$pid" 2>/dev/null || true
    local deadline=$((SECONDS + STOP_TIMEOUT))
    while kill -0 "$pid" 2>/dev/null; do
        if [ "$SECONDS" -ge "$deadline" ]; then
            echo "db.sh: server $pid did not stop within ${STOP_TIMEOUT}s, killing it" >&2
            kill -KILL "$pid" 2>/dev/null || true
            break
        fi
        sleep 0.2
    done
    rm -f "$PIDFILE" "$PORTFILE"
    echo "db.sh: MariaDB stopped"
}

cmd_kill() {
    local pid
    if ! pid="$(our_pid)"; then
        return 0
    fi
    kill -KILL "$pid" 2>/dev/null || true
    local deadline=$((SECONDS + STOP_TIMEOUT))
    # Gone once it has exited, even while it waits to be reaped (a zombie
    # holds no port, file or lock).
    while kill -0 "$pid" 2>/dev/null && [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" != "Z" ]; do
        if [ "$SECONDS" -ge "$deadline" ]; then
            die "server $pid still there ${STOP_TIMEOUT}s after SIGKILL"
        fi
        sleep 0.1
    done
    # The pid file stays behind, as after a crash; start checks it against
    # the running processes.
    echo "db.sh: MariaDB killed"
}

cmd_status() {
    local pid
    if pid="$(our_pid)"; then
        ADMIN="$(find_tool mariadb-admin mysqladmin)" || die "mariadb-admin not found"
        if answers; then
            echo "running (pid $pid, $DB_HOST:$DB_PORT, data in $DATA)"
            return 0
        fi
        echo "started (pid $pid) but not answering"
        return 1
    fi
    echo "not running"
    return 1
}

cmd_env() {
    printf 'export DB_HOST=%q\n' "$DB_HOST"
    printf 'export DB_PORT=%q\n' "$DB_PORT"
    printf 'export DB_USER=%q\n' "$DB_USER"
    printf 'export DB_PASSWORD=%q\n' "$DB_PASSWORD"
}

# The folder's running server decides the port: a DB_PORT that names another
# one would point the tests and the programs at the wrong port.
if FOLDER_PORT="$(running_port)"; then
    if [ -n "$DB_PORT_GIVEN" ] && [ "$DB_PORT_GIVEN" != "$FOLDER_PORT" ]; then
        die "the server of $DB_DIR runs on port $FOLDER_PORT, not on DB_PORT=$DB_PORT_GIVEN; unset DB_PORT (or set it to $FOLDER_PORT), or stop that server first"
    fi
    DB_PORT="$FOLDER_PORT"
else
    DB_PORT="${DB_PORT_GIVEN:-$DEFAULT_PORT}"
fi

case "${1:-}" in
    start) cmd_start ;;
    stop) cmd_stop ;;
    kill) cmd_kill ;;
    status) cmd_status ;;
    env) cmd_env ;;
    *) echo "usage: $0 start|stop|kill|status|env" >&2; exit 2 ;;
esac
