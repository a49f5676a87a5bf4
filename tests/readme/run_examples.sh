#!/usr/bin/env bash
# Runs the README's ```sh blocks, in order, as one script in a scratch folder, with the build's
# programs on PATH: the examples a reader copies must work as written.
#   run_examples.sh README BUILD_DIR
set -euo pipefail
readme=$1
build=$(cd "$2" && pwd)
scratch=$(mktemp -d)
# An example that fails half-way still leaves no named objects of its machine behind.
cleanup() {
  kill $(jobs -p) 2>/dev/null || true
  ZENVORA_MACHINE_ROOT=$scratch/machine "$build/tools/machine/zenvora-machine" shutdown || true
  rm -rf "$scratch"
}
trap cleanup EXIT
for dir in src/boot tools/machine tools/services tools/kavro_get tools/ipc tools/stamp \
           tools/client_update tools/sign tools/system_programs; do
  PATH=$build/$dir:$PATH
done
export PATH
unset ZENVORA_MACHINE_ROOT ZENVORA_SETTINGS http_proxy https_proxy HTTP_PROXY HTTPS_PROXY
awk '/^```sh$/ {inside = 1; next} /^```$/ {inside = 0} inside' "$readme" > "$scratch/examples.sh"
cd "$scratch"
bash -euo pipefail -x examples.sh
