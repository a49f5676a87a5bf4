"""The installer's Windows build end to end under wine64: silent installs against the local
services, which run on Linux on 127.0.0.1. Each test gets its own copy of one booted Wine prefix
(a fresh machine) and its own services.

    python3 tests/wine/install_test.py <host build dir> <win64 build dir>

wine64 and wineserver are taken from PATH or /usr/lib/wine.
"""
import hashlib
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HOST_BUILD, WIN_BUILD = sys.argv[1], sys.argv[2]
del sys.argv[1:3]


def find_tool(name):
    return shutil.which(name) or f"/usr/lib/wine/{name}"


WINE64, WINESERVER = find_tool("wine64"), find_tool("wineserver")
SERVICES = os.path.join(HOST_BUILD, "tools/services/zenvora-services")
STAMP = os.path.join(HOST_BUILD, "tools/stamp/zenvora-stamp")
INSTALLER = os.path.join(WIN_BUILD, "src/boot/ZenvoraInstaller.exe")
FIXTURES = os.path.join(WIN_BUILD, "tools/services/fixtures")
PRODUCT_KEY = r"HKLM\SOFTWARE\Lumacor\Zenvora"
UNINSTALL_KEY = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Zenvora"
# Each component's key and the version its setup program writes there.
STAGE = r"C:\zenvora-test"  # the test's files as the installer sees them
COMPONENT_VERSIONS = {PRODUCT_KEY + r"\Zenvora": "5.2.0.1001", r"HKLM\SOFTWARE\ZenvoraBox": "2.1.0.300",
                      PRODUCT_KEY + r"\Image": "3.0.0.12",
                      PRODUCT_KEY + r"\MinappRuntime": "1.4.0.7"}


def wine_environment(prefix):
    env = dict(os.environ, WINEPREFIX=prefix, WINEARCH="win64", WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=")
    env.pop("DISPLAY", None)
    env.pop("ZENVORA_MACHINE_ROOT", None)  # the prefix is the whole machine
    return env


TEMPLATE = None  # a booted prefix, copied for each test


def setUpModule():
    global TEMPLATE
    TEMPLATE = tempfile.mkdtemp(prefix="zenvora-wine-template-")
    # Booted with the user's folders its own, not links to the host's home.
    boot = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                        "wine-boot-prefix")
    subprocess.run([boot, TEMPLATE], env=wine_environment(TEMPLATE), check=True, timeout=420)
    # One drive, C:: Wine's Z: (the host's whole file system) would be the fixed drive with the
    # most free space, where the install puts its data folder.
    os.remove(os.path.join(TEMPLATE, "dosdevices", "z:"))


def tearDownModule():
    shutil.rmtree(TEMPLATE, ignore_errors=True)


class WineInstall(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="zenvora-wine-install-")
        self.prefix = os.path.join(self.work, "wineprefix")
        subprocess.run(["cp", "-a", TEMPLATE, self.prefix], check=True)
        self.env = wine_environment(self.prefix)
        # What the installer reads lies on C: as on a real machine.
        self.stage = os.path.join(self.prefix, "drive_c", "zenvora-test")
        os.makedirs(os.path.join(self.stage, "fixtures"))
        self.services_dir = os.path.join(self.work, "services")
        subprocess.run([SERVICES, "make-product", "--state", self.services_dir, "--size-mb", "1",
                        "--fixtures", FIXTURES], check=True, stdout=subprocess.DEVNULL)
        ports = os.path.join(self.work, "ports.json")
        self.services = subprocess.Popen(
            [SERVICES, "serve", "--state", self.services_dir, "--port-file", ports,
             "--max-seconds", "600"], stdout=subprocess.DEVNULL)
        for _ in range(200):
            if os.path.exists(ports) and os.path.getsize(ports) > 0:
                break
            time.sleep(0.05)
        with open(ports) as f:
            ports = json.load(f)
        base = f"https://127.0.0.1:{ports['https_port']}"
        for name in ("ca.pem", "collector.pub.pem"):
            shutil.copy(os.path.join(self.services_dir, name), self.stage)
        settings = {
            "services": {name: {"production": base, "test": base}
                         for name in ("client_update", "downloader_policy", "app_detail",
                                      "log_upload", "feedback")},
            "ca_file": STAGE + r"\ca.pem",
            "analytics": {"host": "127.0.0.1", "port": ports["collect_port"],
                          "public_key_file": STAGE + r"\collector.pub.pem"},
        }
        with open(os.path.join(self.stage, "settings.json"), "w") as f:
            json.dump(settings, f)
        self.env["ZENVORA_SETTINGS"] = STAGE + r"\settings.json"
        self.env["ZENVORA_FIXTURE_FOLDER"] = STAGE + r"\fixtures"
        install_json = os.path.join(self.work, "install.json")
        with open(install_json, "w") as f:
            json.dump({"channel_id": 2001, "version": "5.2.0.1001", "client_type": 4}, f)
        subprocess.run([STAMP, INSTALLER, install_json,
                        os.path.join(self.stage, "ZenvoraInstaller.exe")],
                       check=True, stdout=subprocess.DEVNULL)
        self.installer = STAGE + r"\ZenvoraInstaller.exe"

    def tearDown(self):
        subprocess.run([WINESERVER, "-k"], env=self.env, stderr=subprocess.DEVNULL)
        self.services.terminate()
        self.services.wait()
        shutil.rmtree(self.work, ignore_errors=True)

    # ---- helpers
    def run_installer(self, *arguments, mode="2", timeout=300):
        return subprocess.run([WINE64, self.installer, "--mode", mode, "--engine-type", "1",
                               "--disable-self-update", "1", *arguments],
                              env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=timeout).returncode

    def reg_value(self, key, name):
        """The value's text as reg query prints it; None when the key or value is missing."""
        result = subprocess.run([WINE64, "reg", "query", key, "/v", name], env=self.env,
                                capture_output=True, text=True, errors="replace")
        # 1: no such key or value; anything else is reg itself failing, not an answer.
        if result.returncode not in (0, 1):
            raise AssertionError(f"reg query {key} /v {name} ended with {result.returncode}: "
                                 f"{result.stdout}{result.stderr}")
        for line in result.stdout.splitlines():
            match = re.match(r"^\s*(.*?)\s+(REG_[A-Z_]+)(?:\s+(.*))?$", line)
            if match and match[1].lower() == name.lower():
                return (match[3] or "").strip()
        return None

    def drive_c(self, *parts):
        return os.path.join(self.prefix, "drive_c", *parts)

    def log(self):
        for root, _, files in os.walk(self.drive_c("users")):
            if "zenvora_install.log" in files:
                with open(os.path.join(root, "zenvora_install.log"), errors="replace") as f:
                    return f.read()
        return "(no log)"

    def config(self):
        with open(os.path.join(self.services_dir, "services.json")) as f:
            return json.load(f)

    def write_config(self, config):
        path = os.path.join(self.services_dir, "services.json")
        with open(path + ".new", "w") as f:
            json.dump(config, f)
        os.replace(path + ".new", path)

    def file_requests(self):
        names = []
        with open(os.path.join(self.services_dir, "requests.jsonl")) as f:
            for line in f:
                request = json.loads(line)
                path = request.get("path", "")
                if path.startswith("/files/") and request.get("method") == "GET":
                    names.append(path[len("/files/"):].split("?")[0])
        return names

    def assert_whole_product(self):
        self.assertEqual(self.reg_value(PRODUCT_KEY, "Version"), "5.2.0.1001", self.log())
        self.assertEqual(self.reg_value(UNINSTALL_KEY, "UninstallString"),
                         r"C:\Program Files\Lumacor\Zenvora\Application\Uninstall.exe")
        self.assertIsNotNone(self.reg_value(r"HKCR\Zenvora", "URL Protocol"))
        for key, version in COMPONENT_VERSIONS.items():
            self.assertEqual(self.reg_value(key, "Version"), version, key)
        self.assertTrue(os.path.isfile(self.drive_c(
            "Program Files", "Lumacor", "Zenvora", "Application", "5.2.0.1001",
            "ZenvoraStore.exe")))

    # ---- tests
    def test_silent_install_leaves_the_whole_product_and_reports_it(self):
        self.assertEqual(self.run_installer(), 0, self.log())
        self.assert_whole_product()
        links = [name for folder in ("users", "ProgramData")
                 for _, _, files in os.walk(self.drive_c(folder)) for name in files
                 if name.endswith(".lnk")]
        self.assertTrue(links, "no shortcut was written")
        time.sleep(0.5)  # the last events leave while the installer shuts down
        with open(os.path.join(self.services_dir, "events.jsonl")) as f:
            self.assertTrue(f.read().strip(), "the collector received no event")

    def test_window_run_goes_on_silently_without_a_window_backend(self):
        self.assertEqual(self.run_installer(mode="0"), 0, self.log())
        self.assertIn("front end InstallWindow is not available, running as InstallSilent",
                      self.log())
        self.assertEqual(self.reg_value(PRODUCT_KEY, "Version"), "5.2.0.1001", self.log())

    def test_failing_download_ends_with_its_exit_code_and_no_product_key(self):
        config = self.config()
        config["files"] = {"zenvora.7z": {"fail_first": 100000, "fail_status": 404}}
        self.write_config(config)
        self.assertEqual(self.run_installer(), 2, self.log())
        self.assertIn("winhttp download error, httpcode 404", self.log())
        self.assertIsNone(self.reg_value(PRODUCT_KEY, "Version"))

    def test_install_killed_in_a_setup_program_is_completed_by_the_next_run(self):
        # The second component's setup program waits, so that the kill finds it running.
        original = self.config()
        folder = os.path.join(self.services_dir, "product", "zivi")
        with open(os.path.join(folder, "component.json")) as f:
            component = json.load(f)
        with open(os.path.join(folder, "component.json"), "w") as f:
            json.dump(dict(component, stay_seconds=120), f)
        archive = os.path.join(self.services_dir, "files", "zivi.7z")
        saved = archive + ".original"
        os.replace(archive, saved)
        subprocess.run(["7zz", "a", "-t7z", archive, "."], cwd=folder, check=True,
                       stdout=subprocess.DEVNULL)
        held = json.loads(json.dumps(original))
        for entry in held["client_update"]["components"]:
            if entry["name"] == "zivi":
                with open(archive, "rb") as f:
                    data = f.read()
                entry["md5"], entry["size"] = hashlib.md5(data).hexdigest(), len(data)
        self.write_config(held)

        first = subprocess.Popen([WINE64, self.installer, "--mode", "2", "--engine-type", "1",
                                  "--disable-self-update", "1"], env=self.env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        runs = os.path.join(self.stage, "fixtures", "fixture-runs.jsonl")
        deadline = time.time() + 180
        while time.time() < deadline:
            if os.path.exists(runs):
                with open(runs) as f:
                    if '"component":"zivi"' in f.read():
                        break
            time.sleep(0.1)
        else:
            first.kill()
            self.fail("the held setup program never started\n" + self.log())
        # Power lost: every process of the machine ends at once.
        subprocess.run([WINESERVER, "-k"], env=self.env)
        first.wait(timeout=60)
        self.assertIsNone(self.reg_value(PRODUCT_KEY, "Version"))

        os.replace(saved, archive)
        self.write_config(original)
        self.assertEqual(self.run_installer(), 0, self.log())
        self.assert_whole_product()
        # The main archive of the first run was reused after its MD5 check.
        self.assertEqual(self.file_requests().count("zenvora.7z"), 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
