#!/usr/bin/env bash
# Download engine benchmark: kavro-get against aria2c and curl, side by side in one run, from nginx
# on 127.0.0.1 serving a file of random data, unthrottled and with a per-connection cap.
#
#   bench/download_bench.sh [BUILD_DIR]        (default build/release; built when missing)
#
# Environment: RUNS (5), SIZE_MIB (512), CAP (per-connection cap in nginx's limit_rate syntax, 32m),
# THREADS ("1 2 4 8"), CONFIGS ("free cap": unthrottled and capped), RESUME (1; 0 skips the resume
# cases), RESUME_CAP (8m), RESUME_N (4), SPEED_CAP (8000000, bytes/s for the speed-cap rows, over a
# 64 MiB file), SMALL_MIB (2, the small-file rows), MATRIX (1; 0 skips the throughput rows), KEEP=1
# keeps the work folder. Missing tools (nginx-light, aria2, curl, time)
# are installed with apt-get. Prints medians of throughput, CPU seconds per GiB and peak resident
# memory, the ratios kavro/aria2c and kavro/curl, the received rate under --max-speed against the
# cap (1 and 4 slices, curl --limit-rate beside), the wall time of a small file against curl, and
# the bytes fetched again after a Ctrl-C at half the file and after a kill -9 of kavro-get (counted
# from nginx's access log).
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/release}
RUNS=${RUNS:-5}
SIZE_MIB=${SIZE_MIB:-512}
CAP=${CAP:-32m}
THREADS=${THREADS:-"1 2 4 8"}
CONFIGS=${CONFIGS:-"free cap"}
RESUME=${RESUME:-1}
RESUME_CAP=${RESUME_CAP:-8m}  # per connection while the interrupted run is running

need=()
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || need+=(nginx-light)
command -v aria2c >/dev/null || need+=(aria2)
command -v curl >/dev/null || need+=(curl)
[ -x /usr/bin/time ] || need+=(time)
if [ ${#need[@]} -gt 0 ]; then
  echo "installing ${need[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -q "${need[@]}" >/dev/null || { apt-get update -q >/dev/null && apt-get install -y -q "${need[@]}" >/dev/null; }
fi
NGINX=$(command -v nginx || echo /usr/sbin/nginx)

if [ ! -x "$BUILD/tools/kavro_get/kavro-get" ]; then
  (cd "$ROOT" && cmake --preset release >/dev/null && cmake --build --preset release --target kavro-get >/dev/null)
fi
KAVRO=$BUILD/tools/kavro_get/kavro-get

WORK=$(mktemp -d /tmp/kavro-bench-XXXXXX)
cleanup() {
  [ -f "$WORK/nginx.pid" ] && kill "$(cat "$WORK/nginx.pid")" 2>/dev/null || true
  [ "${KEEP:-0}" = 1 ] || rm -rf "$WORK"
}
trap cleanup EXIT
mkdir -p "$WORK/www" "$WORK/out" "$WORK/machine" "$WORK/tmp"
chmod 755 "$WORK" "$WORK/www"  # nginx workers run as an unprivileged user
export ZENVORA_MACHINE_ROOT=$WORK/machine
head -c $((SIZE_MIB * 1024 * 1024)) /dev/urandom > "$WORK/www/data.bin"
SIZE=$(stat -c %s "$WORK/www/data.bin")
chmod 644 "$WORK/www/data.bin"
MD5=$(md5sum "$WORK/www/data.bin" | cut -d' ' -f1)
SPEED_CAP=${SPEED_CAP:-8000000}
SMALL_MIB=${SMALL_MIB:-2}
head -c $((64 * 1024 * 1024)) /dev/urandom > "$WORK/www/cap.bin"
head -c $((SMALL_MIB * 1024 * 1024)) /dev/urandom > "$WORK/www/small.bin"
chmod 644 "$WORK/www/cap.bin" "$WORK/www/small.bin"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
PORT_FREE=$(free_port); PORT_CAP=$(free_port); PORT_RESUME=$(free_port)

# The resume server's cap is switched by rewriting an include and reloading nginx.
write_nginx_conf() {
  echo "limit_rate $1;" > "$WORK/resume_rate.conf"
  cat > "$WORK/nginx.conf" <<CONF
worker_processes 1;
pid $WORK/nginx.pid;
error_log $WORK/error.log;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $WORK/tmp; proxy_temp_path $WORK/tmp; fastcgi_temp_path $WORK/tmp;
  uwsgi_temp_path $WORK/tmp; scgi_temp_path $WORK/tmp;
  log_format bytes '\$request_method \$status \$body_bytes_sent "\$http_range"';
  sendfile on;
  default_type application/octet-stream;
  server { listen 127.0.0.1:$PORT_FREE; root $WORK/www; }
  server { listen 127.0.0.1:$PORT_CAP; root $WORK/www; limit_rate $CAP; }
  server { listen 127.0.0.1:$PORT_RESUME; root $WORK/www; access_log $WORK/resume.log bytes;
           include $WORK/resume_rate.conf; }
}
CONF
}
write_nginx_conf 0
"$NGINX" -c "$WORK/nginx.conf" -p "$WORK"
for _ in $(seq 50); do [ -f "$WORK/nginx.pid" ] && break; sleep 0.1; done

RESULTS=$WORK/results.tsv
: > "$RESULTS"

# run_one CONFIG TOOL N URL: one timed download, appended to the results as
# config tool n wall user sys maxrss_kb
run_one() {
  local config=$1 tool=$2 n=$3 url=$4 out=$WORK/out/file.bin
  rm -f "$WORK"/out/*
  sync
  local cmd
  case $tool in
    kavro) cmd=("$KAVRO" "$url" "$out" --threads "$n") ;;
    aria2c) cmd=(aria2c -q -x "$n" -s "$n" --file-allocation=falloc --allow-overwrite=true
                 --auto-file-renaming=false --summary-interval=0 -d "$WORK/out" -o file.bin "$url") ;;
    curl) cmd=(curl -s -o "$out" "$url") ;;
  esac
  /usr/bin/time -f "%e %U %S %M" -o "$WORK/time.txt" "${cmd[@]}"
  if [ "$(stat -c %s "$out")" != "$SIZE" ]; then echo "$tool $n: wrong size" >&2; exit 1; fi
  echo "$config $tool $n $(cat "$WORK/time.txt")" >> "$RESULTS"
}

verify() {
  [ "$(md5sum "$WORK/out/file.bin" | cut -d' ' -f1)" = "$MD5" ] || { echo "$1: wrong bytes" >&2; exit 1; }
}

[ "${MATRIX:-1}" = 1 ] || CONFIGS=""
for config in $CONFIGS; do
  port=$PORT_FREE; [ $config = cap ] && port=$PORT_CAP
  url=http://127.0.0.1:$port/data.bin
  for run in $(seq "$RUNS"); do
    for n in $THREADS; do
      run_one $config kavro "$n" "$url"; [ "$run" = 1 ] && verify "kavro $n"
      run_one $config aria2c "$n" "$url"; [ "$run" = 1 ] && verify "aria2c $n"
    done
    if [ $config = free ]; then run_one $config curl 1 "$url"; [ "$run" = 1 ] && verify curl; fi
    echo "$config run $run done" >&2
  done
done

# Resume waste: bytes nginx sent beyond the file size over an interrupted run and its restart.
# The first part runs capped (so that it is still running when interrupted), the restart free.
resume_case() {  # resume_case SIGNAL SECONDS N
  local signal=$1 seconds=$2 n=$3 url=http://127.0.0.1:$PORT_RESUME/data.bin out=$WORK/out/file.bin
  rm -f "$WORK"/out/*
  write_nginx_conf "$RESUME_CAP"; "$NGINX" -c "$WORK/nginx.conf" -p "$WORK" -s reload; sleep 0.5
  : > "$WORK/resume.log"
  "$KAVRO" "$url" "$out" --threads "$n" 2>/dev/null & local pid=$!
  sleep "$seconds"
  kill -s "$signal" $pid || echo "kavro-get had already finished" >&2
  local code=0; wait $pid || code=$?
  write_nginx_conf 0; "$NGINX" -c "$WORK/nginx.conf" -p "$WORK" -s reload; sleep 0.5
  "$KAVRO" "$url" "$out" --threads "$n" --hash "md5:$MD5"
  local sent; sent=$(awk '{s+=$3} END {print s}' "$WORK/resume.log")
  echo "resume $signal $n $seconds $code $sent" >> "$RESULTS"
}
RESUME_N=${RESUME_N:-4}
if [ "$RESUME" = 1 ]; then
  # Ctrl-C at half the file: RESUME_N connections at RESUME_CAP each (in MiB/s).
  half=$(python3 -c "import sys; print(round($SIZE / 2 / ($RESUME_N * ${RESUME_CAP%m} * 1048576), 1))")
  resume_case INT "$half" "$RESUME_N"
  resume_case KILL 13 "$RESUME_N"
fi

# Speed cap: the received rate of a 64 MiB file against the cap, from the free server.
for n in 1 4; do
  rm -f "$WORK"/out/*
  start=$(date +%s.%N)
  "$KAVRO" "http://127.0.0.1:$PORT_FREE/cap.bin" "$WORK/out/cap.bin" --threads $n --max-speed "$SPEED_CAP"
  end=$(date +%s.%N)
  echo "speedcap kavro $n $start $end" >> "$RESULTS"
done
rm -f "$WORK"/out/*
start=$(date +%s.%N)
curl -s --limit-rate "$SPEED_CAP" -o "$WORK/out/cap.bin" "http://127.0.0.1:$PORT_FREE/cap.bin"
end=$(date +%s.%N)
echo "speedcap curl 1 $start $end" >> "$RESULTS"

# Small file: the fixed cost of one download, process start included, against curl.
for run in $(seq "$RUNS"); do
  for tool in kavro curl; do
    rm -f "$WORK"/out/*
    start=$(date +%s.%N)
    if [ $tool = kavro ]; then
      "$KAVRO" "http://127.0.0.1:$PORT_FREE/small.bin" "$WORK/out/small.bin"
    else
      curl -s -o "$WORK/out/small.bin" "http://127.0.0.1:$PORT_FREE/small.bin"
    fi
    end=$(date +%s.%N)
    echo "small $tool 1 $start $end" >> "$RESULTS"
  done
done

python3 - "$RESULTS" "$SIZE" "$CAP" "$SPEED_CAP" "$SMALL_MIB" <<'PY'
import statistics, sys
from collections import defaultdict
path, size, cap = sys.argv[1], int(sys.argv[2]), sys.argv[3]
speed_cap, small_mib = int(sys.argv[4]), sys.argv[5]
gib, mib = 1 << 30, 1 << 20
runs, resume, speedcap, small = defaultdict(list), [], [], defaultdict(list)
for line in open(path):
    f = line.split()
    if f[0] == "resume":
        resume.append(f[1:])
        continue
    if f[0] == "speedcap":
        speedcap.append((f[1], int(f[2]), float(f[4]) - float(f[3])))
        continue
    if f[0] == "small":
        small[f[1]].append(float(f[4]) - float(f[3]))
        continue
    config, tool, n = f[0], f[1], int(f[2])
    wall, user, system, rss = map(float, f[3:7])
    runs[(config, tool, n)].append((size / wall / mib, (user + system) / (size / gib), rss / 1024))
med = {k: [statistics.median(x[i] for x in v) for i in range(3)] for k, v in runs.items()}
if runs:
    print(f"file {size / mib:.0f} MiB, {len(next(iter(runs.values())))} runs each, medians; "
          f"cap {cap}/connection")
    print(f"{'config':6} {'tool':7} {'N':>2} {'MiB/s':>8} {'CPU s/GiB':>10} {'peak MiB':>9}"
          f" {'thr k/a':>8} {'cpu k/a':>8} {'thr k/curl':>10} {'cpu k/curl':>10}")
curl = med.get(("free", "curl", 1))
for (config, tool, n), (thr, cpu, rss) in sorted(med.items()):
    extra = ""
    if tool == "kavro":
        a = med.get((config, "aria2c", n))
        if a: extra += f" {thr / a[0]:8.2f} {cpu / a[1]:8.2f}"
        if curl and config == "free": extra += f" {thr / curl[0]:10.2f} {cpu / curl[1]:10.2f}"
    print(f"{config:6} {tool:7} {n:2d} {thr:8.1f} {cpu:10.2f} {rss:9.1f}{extra}")
for signal, n, seconds, code, sent in resume:
    waste = int(sent) - size
    print(f"resume after SIG{signal} at {seconds}s, N={n}: first run exit {code}, "
          f"fetched again {waste / mib:.1f} MiB ({waste} bytes)")
for tool, n, seconds in speedcap:
    rate = 64 * mib / seconds
    print(f"speed cap {speed_cap} B/s, {tool} N={n}: {rate:.0f} B/s, rate/cap {rate / speed_cap:.3f}")
if small:
    k, c = statistics.median(small["kavro"]), statistics.median(small["curl"])
    print(f"small file {small_mib} MiB: kavro {k:.3f} s, curl {c:.3f} s, kavro/curl {k / c:.2f}")
PY
