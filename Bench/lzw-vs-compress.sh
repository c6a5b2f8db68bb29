#!/usr/bin/env bash
# Runs the same message stream through our LZW coder (message by message, one
# coder, as for one game-server connection) and through the classic Unix
# compress tool (ncompress, whole file), and prints both throughputs and the
# ratio ours/theirs. Usage: Bench/lzw-vs-compress.sh [build-dir] [rounds]
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${1:-$ROOT/build-release}"
ROUNDS="${2:-10}"
BENCH="$BUILD/Bench/CompressBench"

if [ ! -x "$BENCH" ]; then
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$BUILD" -j4 --target CompressBench >/dev/null
fi
if ! command -v compress >/dev/null; then
    echo "compress (ncompress) is not installed; run Scripts/install-deps.sh" >&2
    exit 1
fi

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
INPUT="$WORK/messages.bin"
"$BENCH" --write-input="$INPUT"
SIZE=$(stat -c %s "$INPUT")

read -r OURS OURS_RATIO < <("$BENCH" --time-file="$INPUT" "$ROUNDS")

start=$(date +%s.%N)
for _ in $(seq "$ROUNDS"); do
    compress -c < "$INPUT" > "$WORK/out.Z"
done
end=$(date +%s.%N)
THEIR_SIZE=$(stat -c %s "$WORK/out.Z")

awk -v size="$SIZE" -v rounds="$ROUNDS" -v s="$start" -v e="$end" -v ours="$OURS" \
    -v oursRatio="$OURS_RATIO" -v theirSize="$THEIR_SIZE" 'BEGIN {
    theirs = size * rounds / 1e6 / (e - s);
    printf "input: %d bytes, %d rounds\n", size, rounds;
    printf "ours (Engine::Compress, per message): %.1f MB/s, output/input %.3f\n", ours, oursRatio;
    printf "theirs (ncompress, whole file):       %.1f MB/s, output/input %.3f\n", theirs, theirSize / size;
    printf "throughput ours/theirs: %.2f\n", ours / theirs;
}'
