"""The installer's Windows build end to end under wine64: silent installs against the local
services, which run on Linux on 127.0.0.1. Each test gets its own copy of one booted Wine prefix
(a fresh machine) and its own services.

    python3 tests/wine/install_test.py <host build dir> <win64 build dir>

wine64 and wineserver are taken from PATH or /usr/lib/wine.
"""
import hashlib
import json
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_machine  # noqa: E402

HOST_BUILD, WIN_BUILD = sys.argv[1], sys.argv[2]
del sys.argv[1:3]

PRODUCT_KEY = r"HKLM\SOFTWARE\Lumacor\Zenvora"
UNINSTALL_KEY = r"HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\Zenvora"
# Each component's key and the version its setup program writes there.
COMPONENT_VERSIONS = {PRODUCT_KEY + r"\Zenvora": "5.2.0.1001", r"HKLM\SOFTWARE\ZenvoraBox": "2.1.0.300",
                      PRODUCT_KEY + r"\Image": "3.0.0.12",
                      PRODUCT_KEY + r"\MinappRuntime": "1.4.0.7"}

TEMPLATE = None  # a booted prefix, copied for each test


def setUpModule():
    global TEMPLATE
    TEMPLATE = wine_machine.Template()


def tearDownModule():
    TEMPLATE.remove()


class WineInstall(unittest.TestCase):
    def setUp(self):
        # No display: the console-less install needs no window system.
        self.machine = wine_machine.Stage(TEMPLATE.prefix, HOST_BUILD, WIN_BUILD)
        self.stage, self.env, self.services_dir = (self.machine.stage, self.machine.env,
                                                   self.machine.services_dir)

    def tearDown(self):
        self.machine.close()

    # ---- helpers
    def run_installer(self, *arguments, mode="2", timeout=300):
        return self.machine.run_installer("--mode", mode, *arguments, timeout=timeout)

    def reg_value(self, key, name):
        return self.machine.reg_value(key, name)

    def drive_c(self, *parts):
        return self.machine.drive_c(*parts)

    def log(self):
        return self.machine.log()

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
        self.assertEqual(self.run_installer("--show-install-tips", "1"), 0, self.log())
        self.assert_whole_product()
        # Wine has no toast manager: the toast's failure is logged and the install goes on.
        self.assertIn("[ShowToast]: WinToast::initialize fail", self.log())
        links = [name for folder in ("users", "ProgramData")
                 for _, _, files in os.walk(self.drive_c(folder)) for name in files
                 if name.endswith(".lnk")]
        self.assertTrue(links, "no shortcut was written")
        time.sleep(0.5)  # the last events leave while the installer shuts down
        with open(os.path.join(self.services_dir, "events.jsonl")) as f:
            self.assertTrue(f.read().strip(), "the collector received no event")

    def test_window_run_goes_on_silently_without_a_display(self):
        self.assertEqual(self.run_installer(mode="0"), 0, self.log())
        self.assertIn("front end InstallWindow is not available, running as InstallSilent",
                      self.log())
        self.assertEqual(self.reg_value(PRODUCT_KEY, "Version"), "5.2.0.1001", self.log())

    def test_failing_download_ends_with_its_exit_code_and_no_product_key(self):
        config = self.machine.config()
        config["files"] = {"zenvora.7z": {"fail_first": 100000, "fail_status": 404}}
        self.machine.write_config(config)
        self.assertEqual(self.run_installer(), 2, self.log())
        self.assertIn("winhttp download error, httpcode 404", self.log())
        self.assertIsNone(self.reg_value(PRODUCT_KEY, "Version"))

    def test_install_killed_in_a_setup_program_is_completed_by_the_next_run(self):
        # The second component's setup program waits, so that the kill finds it running.
        original = self.machine.config()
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
        self.machine.write_config(held)

        first = self.machine.start_installer("--mode", "2")
        deadline = time.time() + 180
        while time.time() < deadline:
            if any(run.get("component") == "zivi" for run in self.machine.fixture_runs()):
                break
            time.sleep(0.1)
        else:
            first.kill()
            self.fail("the held setup program never started\n" + self.log())
        # Power lost: every process of the machine ends at once.
        self.machine.end_programs()
        first.wait(timeout=60)
        self.assertIsNone(self.reg_value(PRODUCT_KEY, "Version"))

        os.replace(saved, archive)
        self.machine.write_config(original)
        self.assertEqual(self.run_installer(), 0, self.log())
        self.assert_whole_product()
        # The main archive of the first run was reused after its MD5 check.
        self.assertEqual(self.machine.file_requests().count("zenvora.7z"), 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
