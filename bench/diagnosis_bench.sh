#!/usr/bin/env bash
# Diagnosis package benchmark: collection and packing of 200 MiB of product logs beside
# `7zz a -mmt=1` of the same files (the anchor), in one run.
#
#   bench/diagnosis_bench.sh [BUILD_DIR] [diagnosis_bench options]   (default build/release; built first)
#
# Options go to diagnosis_bench: --mib 200 --file-mib 10 --runs 3. Prints medians and the ratio.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/release}
[ $# -gt 0 ] && shift
if [ "$BUILD" = "$ROOT/build/release" ]; then
  (cd "$ROOT" && cmake --preset release >/dev/null && cmake --build --preset release --target diagnosis_bench >/dev/null)
else
  cmake --build "$BUILD" --target diagnosis_bench >/dev/null
fi
echo "host: $(nproc) cores, $(uname -r), $(7zz | sed -n 2p)"
"$BUILD/bench/diagnosis_bench" "$@"
