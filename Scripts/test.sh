#!/usr/bin/env bash
# Installs what is missing, starts the private MariaDB, checks the format,
# builds with clang, AddressSanitizer and UndefinedBehaviorSanitizer in
# build-asan/ (every warning an error, the lock annotations checked,
# assertions on) and runs every test through ctest, then every fuzz target
# for a short time (FUZZ_SECONDS each, default 10; 0 skips them). Exits
# non-zero on any failure.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD_DIR:-$ROOT/build-asan}"
JOBS="$(nproc)"

"$ROOT/Scripts/install-deps.sh"

# The database first: a port that another process holds ends the run in
# seconds, not after the format check and the build.
if [ -x "$ROOT/Scripts/db.sh" ]; then
    export DB_DIR="$BUILD/mariadb"
    "$ROOT/Scripts/db.sh" start
    trap '"$ROOT/Scripts/db.sh" stop || true' EXIT
    # shellcheck disable=SC1090
    source <("$ROOT/Scripts/db.sh" env)
fi

"$ROOT/Scripts/check-format.sh"

# A build folder configured with another compiler starts afresh: CMake keeps
# the compiler of its first configuration.
if [ -f "$BUILD/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' "$BUILD/CMakeCache.txt"; then
    rm -rf "$BUILD/CMakeCache.txt" "$BUILD/CMakeFiles"
fi
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DENABLE_SANITIZERS=ON -DENABLE_ASSERTIONS=ON -DWARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$BUILD" -j "$JOBS"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

cd "$BUILD"
ctest --output-on-failure -j "$JOBS"

# Hostile-input check: each fuzz target replays its seed corpus (crashes found
# earlier included) and fuzzes on for a few seconds, in its own clang build.
if [ "${FUZZ_SECONDS:-10}" != "0" ]; then
    FUZZ_BUILD_JOBS="$JOBS" "$ROOT/Scripts/fuzz.sh" "${FUZZ_SECONDS:-10}"
fi
