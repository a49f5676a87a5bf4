#!/usr/bin/env bash
# The same silent install by the Linux build and by the Windows build under wine64, alternating in
# one run against the local services on 127.0.0.1 (one services instance per build, as each
# product carries its build's setup programs; the same payload sizes).
#
#   bench/wine_install_bench.sh [LINUX_BUILD] [WIN_BUILD]   (default build/debug, build/win64)
#
# Both sides are Debug builds by default, as the win64 preset is. Environment: RUNS (5), CASES
# ("1x2 4x8": components x MiB of payload each), KEEP=1 keeps the work folder. Each Linux install
# runs on a fresh machine root, each Windows one in a fresh copy of one booted Wine prefix, after a
# program has started in it (the Wine server is up, as on a Windows machine the system is). Prints
# the medians and their ratio (Wine / Linux).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
LINUX=${1:-$ROOT/build/debug}
WIN=${2:-$ROOT/build/win64}
[ "$LINUX" = "$ROOT/build/debug" ] && cmake --preset debug >/dev/null
cmake --build "$LINUX" --target zenvora-installer zenvora-stamp zenvora-services \
  zenvora-machine zenvora-fixture-setup zenvora-fixture-program zenvora-wmic zenvora-dxdiag \
  zenvora-fixture-norvi zenvora-fixture-opengl-checker >/dev/null
[ "$WIN" = "$ROOT/build/win64" ] && cmake --preset win64 >/dev/null
cmake --build "$WIN" --target zenvora-installer zenvora-fixture-setup \
  zenvora-fixture-program >/dev/null
python3 bench/wine_install_bench.py "$LINUX" "$WIN"
