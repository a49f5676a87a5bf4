#!/usr/bin/env bash
# UI benchmark: the message box against a minimal GTK window that paints one picture (the floor),
# side by side in one run on a private Xvfb display.
#
#   bench/ui_bench.sh [BUILD_DIR]        (default build/release; built when missing)
#
# Environment: RUNS (20), LATENCY_MB (128, the size of each of the four components). Prints medians
# of the time from process start to the first painted frame and of the resident memory at that
# frame, their ratios to the floor, the mean time of one full repaint of the 664 x 480 main layout
# (offscreen, the same painter as the window), and how fast the main window's UI thread handles a
# posted message while four components download at full speed from the local services, with its
# repaints per second.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/release}
RUNS=${RUNS:-20}

if [ ! -x "$BUILD/bench/ui_bench" ] || [ ! -x "$BUILD/tools/services/zenvora-services" ]; then
  preset=$(basename "$BUILD")
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" --target ui_bench zenvora-services zenvora-fixture-setup \
    zenvora-fixture-program >/dev/null
fi
BENCH=$BUILD/bench/ui_bench
PNG=$BUILD/resources/ui/img/bkg_message.png

export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1
exec 3< <(Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null)
read -r display <&3
export DISPLAY=":$display"
XVFB_PID=$!
trap 'kill $XVFB_PID 2>/dev/null' EXIT
export ZENVORA_MACHINE_ROOT=$(mktemp -d)

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

run() {  # mode...: prints "ms kib" per run
  for _ in $(seq "$RUNS"); do
    "$BENCH" "$1" "$(date +%s%N)" "${@:2}"
  done
}

box=$(run box)
floor=$(run floor "$PNG")
box_ms=$(echo "$box" | awk '{print $1}' | median)
box_kib=$(echo "$box" | awk '{print $2}' | median)
floor_ms=$(echo "$floor" | awk '{print $1}' | median)
floor_kib=$(echo "$floor" | awk '{print $2}' | median)
repaint=$("$BENCH" repaint 200)

awk -v bm="$box_ms" -v fm="$floor_ms" -v bk="$box_kib" -v fk="$floor_kib" -v rp="$repaint" 'BEGIN {
  printf "%-32s %10s %10s %8s\n", "", "box", "floor", "ratio"
  printf "%-32s %10.1f %10.1f %8.2f\n", "first frame (ms, median)", bm, fm, bm / fm
  printf "%-32s %10.1f %10.1f %+8.1f\n", "resident memory (MiB, median)", bk / 1024, fk / 1024, (bk - fk) / 1024
  printf "%-32s %10.3f\n", "full repaint 664x480 (ms, mean)", rp
}'
rm -rf "$ZENVORA_MACHINE_ROOT"

# The main window installing four components at full speed from the services on loopback.
svc=$(mktemp -d)
"$BUILD/tools/services/zenvora-services" make-product --state "$svc" --size-mb "${LATENCY_MB:-128}" \
  >/dev/null
"$BUILD/tools/services/zenvora-services" serve --state "$svc" --port-file "$svc/ports.json" \
  --max-seconds 600 >/dev/null &
svc_pid=$!
trap 'kill $XVFB_PID $svc_pid 2>/dev/null; rm -rf "$svc"' EXIT
for _ in $(seq 200); do [ -f "$svc/ports.json" ] && break; sleep 0.05; done
port=$(sed -n 's/.*"https_port":\([0-9]*\).*/\1/p' "$svc/ports.json")
cat > "$svc/settings.json" <<JSON
{"services": {"client_update": {"production": "https://127.0.0.1:$port",
                                "test": "https://127.0.0.1:$port"}},
 "ca_file": "$svc/ca.pem"}
JSON
echo "main window, 4 x ${LATENCY_MB:-128} MiB at full speed:"
ZENVORA_SETTINGS=$svc/settings.json ZENVORA_MACHINE_ROOT=$svc/machine "$BENCH" latency
