#!/usr/bin/env bash
# Builds the libFuzzer targets of Fuzz/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/ and runs each for a bounded time
# (first argument, seconds, default 10) from its seed corpus Fuzz/corpus/<name>/.
# Inputs the fuzzer finds go to a scratch corpus in the build folder; an input
# that crashes a target is copied into its seed corpus, so that every later
# run replays it, and the script fails. The programs' own log lines (standard
# output) are discarded; libFuzzer reports on standard error.
#   Scripts/fuzz.sh [seconds] [target ...]
# FUZZ_RUNS=<n> runs each target for n executions instead of a time.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${FUZZ_BUILD_DIR:-$ROOT/build-fuzz}"
SECONDS_EACH="${1:-10}"
shift || true
JOBS="${FUZZ_BUILD_JOBS:-$(nproc)}"
if [ "$JOBS" -gt 4 ]; then JOBS=4; fi

CC=clang CXX=clang++ cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBUILD_FUZZ=ON -DBUILD_TESTS=OFF -DBUILD_BENCH=OFF >/dev/null
cmake --build "$BUILD" --target fuzz-all -j "$JOBS"

if [ $# -gt 0 ]; then
    TARGETS=("$@")
else
    TARGETS=()
    for src in "$ROOT"/Fuzz/*/*Fuzz.cpp; do
        TARGETS+=("$(basename "$src" .cpp)")
    done
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

failed=0
for target in "${TARGETS[@]}"; do
    name="${target%Fuzz}"
    seeds="$ROOT/Fuzz/corpus/$name"
    scratch="$BUILD/fuzz-corpus/$name"
    artifacts="$BUILD/fuzz-artifacts/$name"
    mkdir -p "$seeds" "$scratch" "$artifacts"
    limit=(-max_total_time="$SECONDS_EACH")
    if [ -n "${FUZZ_RUNS:-}" ]; then
        limit=(-runs="$FUZZ_RUNS")
    fi
    # Long inputs only slow the targets down without reaching new code:
    # - the coders: a few KiB already fill their dictionary;
    # - the request parser: 8 KiB heads hold every construct it reads (its
    #   64 KiB head limit is out of any fuzzed input's reach anyway);
    # - the multipart parser: fed in pieces of at most 64 bytes it rescans
    #   what it holds on every piece, so its cost grows with the square of the
    #   body; its collection limit is drawn from 0 to 4 KiB as well as the
    #   usual 20 KiB, so 4 KiB bodies reach every limit path;
    # - the notification targets read bounded fields; the rest is unused.
    case "$name" in
    CompressRoundTrip | Decompress | Multipart) max_len=4096 ;;
    SignedNotification | RsaNotification) max_len=2048 ;;
    *) max_len=8192 ;;
    esac
    log="$BUILD/fuzz-$name.log"
    echo "== $target (${FUZZ_RUNS:+$FUZZ_RUNS runs}${FUZZ_RUNS:-$SECONDS_EACH s})"
    if "$BUILD/Fuzz/$target" "${limit[@]}" -max_len="$max_len" -timeout=30 -rss_limit_mb=2048 \
        -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$artifacts/" "$scratch" "$seeds" >"$log" 2>&1; then
        grep -E '^stat::number_of_executed_units' "$log" || true
    else
        failed=1
        echo "FAILED: $target (log: $log)"
        tail -n 40 "$log"
        for crash in "$artifacts"/crash-* "$artifacts"/leak-* "$artifacts"/timeout-* "$artifacts"/oom-*; do
            [ -e "$crash" ] || continue
            cp "$crash" "$seeds/"
            echo "kept $(basename "$crash") as a regression seed in Fuzz/corpus/$name/"
        done
    fi
done
exit "$failed"
