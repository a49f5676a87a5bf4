#!/usr/bin/env bash
# Analytics benchmark: Report latency, events per second to the local collector on loopback, the
# client's CPU per event, and the queue database's bytes per 10,000 waiting events beside plain
# SQLite inserts of the same rows.
#
#   bench/analytics_bench.sh [BUILD_DIR] [analytics_bench options]   (default build/release; built first)
#
# Options: --events 5000 --queue 10000.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/release}
[ $# -gt 0 ] && shift
if [ "$BUILD" = "$ROOT/build/release" ]; then
  (cd "$ROOT" && cmake --preset release >/dev/null &&
    cmake --build --preset release --target analytics_bench zenvora-services >/dev/null)
else
  cmake --build "$BUILD" --target analytics_bench zenvora-services >/dev/null
fi
echo "host: $(nproc) cores, $(uname -r)"
"$BUILD/bench/analytics_bench" --services "$BUILD/tools/services/zenvora-services" "$@"
