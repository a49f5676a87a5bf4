"""bench/wine_install_bench.sh's runs: the Linux build's install and the Windows build's install
under wine64, alternating, per case one row of medians."""
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

LINUX, WINDOWS = sys.argv[1], sys.argv[2]
RUNS = int(os.environ.get("RUNS", "5"))
CASES = os.environ.get("CASES", "1x2 4x8").split()
WINE64 = shutil.which("wine64") or "/usr/lib/wine/wine64"
WINESERVER = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
ARGUMENTS = ["--mode", "2", "--engine-type", "1", "--disable-self-update", "1"]
STAGE = r"C:\zenvora-bench"


def wine_env(prefix, settings=None):
    env = dict(os.environ, WINEPREFIX=prefix, WINEARCH="win64", WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=")
    env.pop("DISPLAY", None)
    env.pop("ZENVORA_MACHINE_ROOT", None)
    if settings:
        env["ZENVORA_SETTINGS"] = settings
    return env


def start_services(folder, fixtures, count, mib):
    services = os.path.join(folder, "services")
    subprocess.run([os.path.join(LINUX, "tools/services/zenvora-services"), "make-product",
                    "--state", services, "--size-mb", str(mib), "--fixtures", fixtures],
                   check=True, stdout=subprocess.DEVNULL)
    path = os.path.join(services, "services.json")
    with open(path) as f:
        config = json.load(f)
    config["client_update"]["components"] = config["client_update"]["components"][:count]
    with open(path, "w") as f:
        json.dump(config, f)
    ports_file = os.path.join(folder, "ports.json")
    process = subprocess.Popen([os.path.join(LINUX, "tools/services/zenvora-services"), "serve",
                                "--state", services, "--port-file", ports_file,
                                "--max-seconds", "3600"], stdout=subprocess.DEVNULL)
    for _ in range(200):
        if os.path.exists(ports_file) and os.path.getsize(ports_file) > 0:
            break
        time.sleep(0.05)
    with open(ports_file) as f:
        return process, json.load(f)


def settings_json(ports, ca, key):
    base = f"https://127.0.0.1:{ports['https_port']}"
    return json.dumps({
        "services": {n: {"production": base, "test": base}
                     for n in ("client_update", "downloader_policy", "app_detail", "log_upload",
                               "feedback")},
        "ca_file": ca,
        "analytics": {"host": "127.0.0.1", "port": ports["collect_port"], "public_key_file": key}})


def stamp(build_installer, folder, target):
    install_json = os.path.join(folder, "install.json")
    with open(install_json, "w") as f:
        json.dump({"channel_id": 2001, "version": "5.2.0.1001", "client_type": 4}, f)
    subprocess.run([os.path.join(LINUX, "tools/stamp/zenvora-stamp"), build_installer,
                    install_json, target], check=True, stdout=subprocess.DEVNULL)


def linux_install(folder):
    root = os.path.join(folder, "machine")
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    env = dict(os.environ, ZENVORA_MACHINE_ROOT=root,
               ZENVORA_SETTINGS=os.path.join(folder, "settings.json"))
    t0 = time.monotonic()
    code = subprocess.call([os.path.join(folder, "ZenvoraInstaller"), *ARGUMENTS], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.monotonic() - t0
    subprocess.call([os.path.join(LINUX, "tools/machine/zenvora-machine"), "shutdown"], env=env)
    shutil.rmtree(root, ignore_errors=True)
    if code != 0:
        sys.exit(f"the Linux install exited with {code}")
    return wall


def wine_install(folder, template, stage_files):
    prefix = os.path.join(folder, "wineprefix")
    shutil.rmtree(prefix, ignore_errors=True)
    subprocess.run(["cp", "-a", template, prefix], check=True)
    stage = os.path.join(prefix, "drive_c", "zenvora-bench")
    os.makedirs(stage)
    for name, source in stage_files.items():
        shutil.copy(source, os.path.join(stage, name))
    env = wine_env(prefix, STAGE + r"\settings.json")
    subprocess.call([WINE64, "cmd", "/c", "exit"], env=env, stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL)
    t0 = time.monotonic()
    code = subprocess.call([WINE64, STAGE + r"\ZenvoraInstaller.exe", *ARGUMENTS], env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wall = time.monotonic() - t0
    subprocess.call([WINESERVER, "-k"], env=env)
    shutil.rmtree(prefix, ignore_errors=True)
    if code != 0:
        sys.exit(f"the install under Wine exited with {code}")
    return wall


def main():
    work = tempfile.mkdtemp(prefix="zenvora-wine-bench-")
    processes = []
    try:
        template = os.path.join(work, "template")
        # Booted with the user's folders its own, not links to the host's home.
        boot = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts",
                            "wine-boot-prefix")
        subprocess.run([boot, template], env=wine_env(template), check=True)
        os.remove(os.path.join(template, "dosdevices", "z:"))  # C: is the only drive
        version = subprocess.run([WINE64, "--version"], capture_output=True, text=True).stdout
        print(f"host: {os.cpu_count()} cores; {version.strip()}; {RUNS} alternating runs per case")
        print(f"{'case':<10} {'Linux s':>10} {'Wine s':>10} {'ratio':>8}")
        for case in CASES:
            count, mib = (int(x) for x in case.split("x"))
            linux_dir = os.path.join(work, case, "linux")
            wine_dir = os.path.join(work, case, "wine")
            os.makedirs(linux_dir)
            os.makedirs(wine_dir)
            process, ports = start_services(linux_dir, os.path.join(LINUX, "tools/services/fixtures"),
                                            count, mib)
            processes.append(process)
            services = os.path.join(linux_dir, "services")
            with open(os.path.join(linux_dir, "settings.json"), "w") as f:
                f.write(settings_json(ports, os.path.join(services, "ca.pem"),
                                      os.path.join(services, "collector.pub.pem")))
            stamp(os.path.join(LINUX, "src/boot/zenvora-installer"), linux_dir,
                  os.path.join(linux_dir, "ZenvoraInstaller"))
            process, ports = start_services(
                wine_dir, os.path.join(WINDOWS, "tools/services/fixtures"), count, mib)
            processes.append(process)
            services = os.path.join(wine_dir, "services")
            with open(os.path.join(wine_dir, "settings.json"), "w") as f:
                f.write(settings_json(ports, STAGE + r"\ca.pem", STAGE + r"\collector.pub.pem"))
            stamp(os.path.join(WINDOWS, "src/boot/ZenvoraInstaller.exe"), wine_dir,
                  os.path.join(wine_dir, "ZenvoraInstaller.exe"))
            stage_files = {name: os.path.join(wine_dir, name)
                           for name in ("settings.json", "ZenvoraInstaller.exe")}
            stage_files.update({name: os.path.join(services, name)
                                for name in ("ca.pem", "collector.pub.pem")})
            linux_install(linux_dir)  # warm: the page cache holds both sides' files
            wine_install(wine_dir, template, stage_files)
            linux, wine = [], []
            for _ in range(RUNS):
                linux.append(linux_install(linux_dir))
                wine.append(wine_install(wine_dir, template, stage_files))
            l, w = statistics.median(linux), statistics.median(wine)
            print(f"{case:<10} {l:10.3f} {w:10.3f} {w / l:8.2f}", flush=True)
    finally:
        for process in processes:
            process.terminate()
        if os.environ.get("KEEP") != "1":
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
