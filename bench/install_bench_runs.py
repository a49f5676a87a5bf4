"""One case of bench/install_bench.sh: alternating runs of the installer and of its floor, one row.

The folder holds the stamped installer, its settings and the services' state (services.json,
ca.pem, the request log); the services already answer at --base.
"""
import argparse
import datetime
import json
import os
import shutil
import statistics
import subprocess
import sys
import time


def install(folder, machine_tool):
    """Wall seconds of one silent install on a fresh machine root, and the seconds from its start
    to the services' first request for a component's file."""
    root = os.path.join(folder, "machine")
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    env = dict(os.environ, ZENVORA_MACHINE_ROOT=root,
               ZENVORA_SETTINGS=os.path.join(folder, "settings.json"))
    log = os.path.join(folder, "services", "requests.jsonl")
    seen = os.path.getsize(log) if os.path.exists(log) else 0
    started_at = datetime.datetime.now(datetime.timezone.utc)
    t0 = time.monotonic()
    code = subprocess.call([os.path.join(folder, "ZenvoraInstaller"), "--mode", "2",
                            "--engine-type", "1", "--disable-self-update", "1"], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.monotonic() - t0
    if code != 0:
        sys.exit(f"the installer exited with {code} (machine root kept in {root})")
    first = None
    with open(log, "rb") as f:
        f.seek(seen)
        for line in f:
            request = json.loads(line)
            if request.get("path", "").startswith("/files/"):
                at = datetime.datetime.fromisoformat(request["time"].replace("Z", "+00:00"))
                first = (at - started_at).total_seconds()
                break
    # The machine's named sections and channels outlive its processes, as until a shutdown.
    subprocess.call([machine_tool, "shutdown"], env=env)
    shutil.rmtree(root, ignore_errors=True)
    return wall, first


def floor(folder, base, components):
    """Wall seconds of the same archives fetched, checked and unpacked one after another."""
    out = os.path.join(folder, "floor")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    ca = os.path.join(folder, "services", "ca.pem")
    t0 = time.monotonic()
    for c in components:
        archive = os.path.join(out, c["name"] + ".7z")
        url = c["url"].replace("${HTTPS_BASE}", base)
        subprocess.run(["curl", "-sS", "--fail", "--cacert", ca, "-o", archive, url], check=True)
        md5 = subprocess.run(["md5sum", archive], check=True, capture_output=True, text=True)
        if md5.stdout.split()[0] != c["md5"]:
            sys.exit(f"{c['name']}: md5 differs")
        subprocess.run(["7zz", "x", "-y", "-o" + os.path.join(out, c["name"]), archive],
                       check=True, stdout=subprocess.DEVNULL)
    wall = time.monotonic() - t0
    shutil.rmtree(out, ignore_errors=True)
    return wall


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--base", required=True)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--label", default="")
    parser.add_argument("--machine-tool", required=True)
    args = parser.parse_args()
    config = json.load(open(os.path.join(args.dir, "services", "services.json")))
    components = config["client_update"]["components"]
    installs, floors, firsts = [], [], []
    install(args.dir, args.machine_tool)  # warm: the page cache holds the archives and programs for both sides
    for _ in range(args.runs):
        wall, first = install(args.dir, args.machine_tool)
        installs.append(wall)
        if first is not None:
            firsts.append(first)
        floors.append(floor(args.dir, args.base, components))
    i, f = statistics.median(installs), statistics.median(floors)
    first = f"{statistics.median(firsts):16.3f}" if firsts else f"{'-':>16}"
    print(f"{args.label:<10} {i:12.3f} {f:12.3f} {i / f:8.2f} {first}", flush=True)


if __name__ == "__main__":
    main()
