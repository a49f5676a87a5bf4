#!/usr/bin/env bash
# Environment detection at start-up: 20 installer-like starts on fresh machine roots (cold: no
# stored graphics, identifier or virtualization values) and 20 on one used root (warm: the values
# an earlier run stored), with the device-identifier fixture beside the program. Prints the median
# of each figure: the start-up thread's cost, the first environment description (what the first
# service request waits for, right away or after a head start), a later description, and the
# start-up task's time on its thread.
#
#   bench/env_bench.sh [BUILD_DIR]   (default build/release; built first)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/release}
targets=(env_bench zenvora-wmic zenvora-dxdiag zenvora-fixture-norvi)
if [ "$BUILD" = "$ROOT/build/release" ]; then
  (cd "$ROOT" && cmake --preset release >/dev/null &&
    cmake --build --preset release --target "${targets[@]}" >/dev/null)
else
  cmake --build "$BUILD" --target "${targets[@]}" >/dev/null
fi
work=$(mktemp -d /tmp/zenvora-env-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
# The program's own folder holds norvi.dll, as the installer's would.
mkdir -p "$work/bin"
cp "$BUILD/bench/env_bench" "$work/bin/"
cp "$BUILD/tools/services/fixtures/norvi.dll" "$work/bin/"
export ZENVORA_SYSTEM_PROGRAMS=$BUILD/tools/system_programs
echo "host: $(nproc) cores, $(uname -r), DISPLAY=${DISPLAY:-none}"
runs() {  # label, head start, then roots
  local label=$1 head=$2
  shift 2
  for r in "$@"; do "$work/bin/env_bench" --root "$r" --head-start "$head"; done | python3 -c "
import json, statistics, sys
rows = [json.loads(l) for l in sys.stdin]
keys = ['startup_thread_ms', 'first_env_facts_ms', 'description_ms', 'task_thread_ms']
print('$label (median of %d):' % len(rows), '  '.join('%s %.2f' % (k, statistics.median(r[k] for r in rows)) for k in keys))
print('  norvi identifiers given:', sum(1 for r in rows if len(r['norvi']) == 32), 'of', len(rows))
"
}
cold=()
for i in $(seq 20); do cold+=("$work/cold$i"); done
runs "cold registry" 0 "${cold[@]}"
"$work/bin/env_bench" --root "$work/warm" >/dev/null
warm=()
for i in $(seq 20); do warm+=("$work/warm"); done
runs "warm registry" 0 "${warm[@]}"
# In the installer the first request comes some 40 ms or more after the facts' source is set
# (configuration, firewall rule, analytics client): the wmic run is then mostly done.
runs "warm registry, 40 ms head start" 40 "${warm[@]}"
