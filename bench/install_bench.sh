#!/usr/bin/env bash
# Install benchmark: the installer's silent install against the local services on 127.0.0.1, side
# by side with its floor, alternating in one run: the same archives fetched one after another with
# `curl --cacert`, checked with `md5sum` and unpacked with `7zz x`.
#
#   bench/install_bench.sh [BUILD_DIR]        (default build/release; built first)
#
# Environment: RUNS (7), CASES ("1x2 4x8 4x64": components x MiB of payload each), KEEP=1 keeps the
# work folder. Each install runs on a fresh machine root (`--mode 2 --engine-type 1
# --disable-self-update 1`). Prints, per case, the median wall time of the install and of the
# floor, their ratio, and the install's time to its first component's first request (from the
# services' request log).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/release}
RUNS=${RUNS:-7}
CASES=${CASES:-"1x2 4x8 4x64"}

if [ "$BUILD" = "$ROOT/build/release" ]; then
  (cd "$ROOT" && cmake --preset release >/dev/null)
fi
cmake --build "$BUILD" --target zenvora-installer zenvora-stamp zenvora-services zenvora-machine \
  zenvora-fixture-setup zenvora-fixture-program zenvora-wmic zenvora-dxdiag \
  zenvora-fixture-norvi zenvora-fixture-opengl-checker >/dev/null
command -v 7zz >/dev/null || { echo "needs 7zz (7zip)" >&2; exit 1; }

WORK=$(mktemp -d /tmp/zenvora-install-bench-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ "${KEEP:-0}" = 1 ] || rm -rf "$WORK"
}
trap cleanup EXIT

echo "host: $(nproc) cores, $(uname -r); $RUNS alternating runs per case"
printf '%-10s %12s %12s %8s %16s\n' case "install s" "floor s" ratio "first request s"
for c in $CASES; do
  count=${c%x*}
  mib=${c#*x}
  dir=$WORK/$c
  mkdir -p "$dir"
  "$BUILD/tools/services/zenvora-services" make-product --state "$dir/services" --size-mb "$mib" \
    --fixtures "$BUILD/tools/services/fixtures" >/dev/null
  # Fewer components: the first ones of the product's list stay.
  python3 - "$dir/services/services.json" "$count" <<'PY'
import json, sys
path, count = sys.argv[1], int(sys.argv[2])
config = json.load(open(path))
config["client_update"]["components"] = config["client_update"]["components"][:count]
json.dump(config, open(path, "w"))
PY
  "$BUILD/tools/services/zenvora-services" serve --state "$dir/services" \
    --port-file "$dir/ports.json" --max-seconds 3600 >/dev/null &
  pids+=($!)
  for _ in $(seq 200); do [ -f "$dir/ports.json" ] && break; sleep 0.05; done
  https_port=$(sed -n 's/.*"https_port":\([0-9]*\).*/\1/p' "$dir/ports.json")
  collect_port=$(sed -n 's/.*"collect_port":\([0-9]*\).*/\1/p' "$dir/ports.json")
  base="https://127.0.0.1:$https_port"
  cat > "$dir/settings.json" <<JSON
{"services": {"client_update": {"production": "$base", "test": "$base"},
              "downloader_policy": {"production": "$base", "test": "$base"},
              "app_detail": {"production": "$base"},
              "log_upload": {"production": "$base", "test": "$base"},
              "feedback": {"production": "$base", "test": "$base"}},
 "ca_file": "$dir/services/ca.pem",
 "analytics": {"host": "127.0.0.1", "port": $collect_port,
               "public_key_file": "$dir/services/collector.pub.pem"}}
JSON
  echo '{"channel_id": 2001, "version": "5.2.0.1001", "client_type": 4}' > "$dir/install.json"
  "$BUILD/tools/stamp/zenvora-stamp" "$BUILD/src/boot/zenvora-installer" "$dir/install.json" \
    "$dir/ZenvoraInstaller" >/dev/null
  python3 "$ROOT/bench/install_bench_runs.py" --dir "$dir" --base "$base" --runs "$RUNS" \
    --label "$c" --machine-tool "$BUILD/tools/machine/zenvora-machine"
done
