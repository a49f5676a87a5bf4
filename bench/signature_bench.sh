#!/usr/bin/env bash
# Installer signature benchmark: the check of a signed installer (50 MiB by default) side by side
# with SHA-256 of the same bytes (the floor), from memory and from the file, in one run.
#
#   bench/signature_bench.sh [BUILD_DIR] [signature_bench options]   (default build/release; built first)
#
# Options go to signature_bench: --mib 50 --runs 15. Prints medians and ratios to the floor.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/release}
[ $# -gt 0 ] && shift
if [ "$BUILD" = "$ROOT/build/release" ]; then
  (cd "$ROOT" && cmake --preset release >/dev/null && cmake --build --preset release --target signature_bench >/dev/null)
else
  cmake --build "$BUILD" --target signature_bench >/dev/null
fi
echo "host: $(nproc) cores, $(uname -r), $(grep -q sha_ni /proc/cpuinfo && echo 'SHA extensions' || echo 'no SHA extensions')"
"$BUILD/bench/signature_bench" "$@"
