#!/usr/bin/env bash
# Registry benchmark: 5000 value writes and 5000 lookups in another case on a fresh machine root,
# one transaction per call, as the installer does.
#
#   bench/registry_bench.sh [BUILD_DIR] [registry_bench options]   (default build/release; built first)
#
# Options go to registry_bench: --values 5000 --runs 5 --root DIR --ascii (ASCII names only). Prints the median of each phase.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/release}
[ $# -gt 0 ] && shift
if [ "$BUILD" = "$ROOT/build/release" ]; then
  (cd "$ROOT" && cmake --preset release >/dev/null && cmake --build --preset release --target registry_bench >/dev/null)
else
  cmake --build "$BUILD" --target registry_bench >/dev/null
fi
echo "host: $(nproc) cores, $(uname -r)"
"$BUILD/bench/registry_bench" "$@"
