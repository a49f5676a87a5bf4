#!/usr/bin/env bash
# IPC benchmark: the product's channels and queries between two processes, side by side with two
# POSIX shared-memory slots handed over with semaphores (the floor), in one run.
#
#   bench/ipc_bench.sh [BUILD_DIR] [ipc_bench options]     (default build/release; built first)
#
# Options go to ipc_bench: --runs 5 --pings 20000 --queries 300 --messages 200000
# --context-messages 20000 --size 200. Prints median and 99th-percentile round trips and one-way
# messages per second, each with its ratio to the floor.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/release}
[ $# -gt 0 ] && shift
if [ "$BUILD" = "$ROOT/build/release" ]; then
  (cd "$ROOT" && cmake --preset release >/dev/null && cmake --build --preset release --target ipc_bench >/dev/null)
else
  cmake --build "$BUILD" --target ipc_bench >/dev/null
fi
echo "host: $(nproc) cores, $(uname -r)"
"$BUILD/bench/ipc_bench" "$@"
