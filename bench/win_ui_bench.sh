#!/usr/bin/env bash
# UI benchmark of the Windows build under wine64, side by side in one run: the message box on the
# Win32 backend against a minimal Win32 window that paints one picture (bench/win_ui_floor.cc, the
# floor), on a private Xvfb in a fresh prefix (tests/wine/wine_machine.py); and one full repaint of
# the 664 x 480 main layout by the GDI+ painter (the Windows build's headless backend, under Wine)
# beside the cairo painter (the Linux build's headless backend), both offscreen.
#
#   bench/win_ui_bench.sh [LINUX_BUILD] [WIN_BUILD]   (default build/debug, build/win64)
#
# Both sides are Debug builds by default, as the win64 preset is. Environment: RUNS (20),
# REPAINTS (200), VERBOSE=1 also prints every run. Prints the medians of the time from process start to the first painted frame and
# of the working set at that frame (Wine reports the process's resident memory), their ratios to
# the floor, and the mean time of one repaint with its ratio to cairo's.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
LINUX=${1:-$ROOT/build/debug}
WIN=${2:-$ROOT/build/win64}
RUNS=${RUNS:-20}
REPAINTS=${REPAINTS:-200}
[ "$LINUX" = "$ROOT/build/debug" ] && cmake --preset debug >/dev/null
cmake --build "$LINUX" --target ui_bench >/dev/null
[ "$WIN" = "$ROOT/build/win64" ] && cmake --preset win64 >/dev/null
cmake --build "$WIN" --target win_ui_bench win_ui_floor >/dev/null
WINE64=$(command -v wine64 || echo /usr/lib/wine/wine64)
WINESERVER=$(command -v wineserver || echo /usr/lib/wine/wineserver)

work=$(mktemp -d)
export WINEPREFIX=$work/wineprefix WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
exec 3< <(Xvfb -displayfd 1 -screen 0 1280x800x24 -nolisten tcp 2>/dev/null)
XVFB_PID=$!
read -r display <&3
trap '"$WINESERVER" -k 2>/dev/null; kill $XVFB_PID 2>/dev/null; rm -rf "$work"' EXIT
python3 tests/wine/wine_machine.py boot "$WINEPREFIX"
export DISPLAY=":$display"
stage=$WINEPREFIX/drive_c/zenvora-bench
mkdir -p "$stage"
cp "$WIN/bench/win_ui_bench.exe" "$WIN/bench/win_ui_floor.exe" \
  "$WIN/resources/ui/img/bkg_message.png" "$stage/"
# Without their debugging sections: MinGW puts them inside the image, where Wine loads them with
# the code (48 MiB of a Debug build), and no program is shipped with them.
x86_64-w64-mingw32-strip --strip-debug "$stage"/*.exe
# The Wine server stays up between the runs, as a Windows machine's system does.
"$WINESERVER" -p

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
wine() { (cd "$stage" && timeout 60 "$WINE64" "$@") 2>/dev/null | tr -d '\r'; }

box="" floor=""
for _ in $(seq "$RUNS"); do  # alternating, so that both see the same machine
  box+=$(wine 'C:\zenvora-bench\win_ui_bench.exe' box "$(date +%s%N)")$'\n'
  floor+=$(wine 'C:\zenvora-bench\win_ui_floor.exe' "$(date +%s%N)" \
    'C:\zenvora-bench\bkg_message.png')$'\n'
done
[ -n "${VERBOSE:-}" ] && printf "box:\n%sfloor:\n%s" "$box" "$floor"
column() { echo -n "$1" | awk -v c="$2" 'NF {print $c}' | median; }
gdiplus=$(wine 'C:\zenvora-bench\win_ui_bench.exe' repaint "$REPAINTS")
cairo=$(ZENVORA_MACHINE_ROOT=$work/machine "$LINUX/bench/ui_bench" repaint "$REPAINTS")

awk -v bm="$(column "$box" 1)" -v fm="$(column "$floor" 1)" -v bk="$(column "$box" 2)" \
  -v fk="$(column "$floor" 2)" -v gp="$gdiplus" -v cr="$cairo" -v runs="$RUNS" 'BEGIN {
  printf "%-34s %10s %10s %8s\n", "Win32 under Wine, " runs " runs", "box", "floor", "ratio"
  printf "%-34s %10.1f %10.1f %8.2f\n", "first frame (ms, median)", bm, fm, bm / fm
  printf "%-34s %10.1f %10.1f %+8.1f\n", "working set (MiB, median)", bk / 1024, fk / 1024, (bk - fk) / 1024
  printf "%-34s %10s %10s %8s\n", "", "GDI+", "cairo", "ratio"
  printf "%-34s %10.3f %10.3f %8.1f\n", "full repaint 664x480 (ms, mean)", gp, cr, gp / cr
}'
