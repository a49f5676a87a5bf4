"""The Windows build's windows under wine64 on a private X display, seen and clicked as a person
would: the stamped ZenvoraInstaller.exe against the local services, its windows found by xdotool
and clicked by coordinates inside them, the outcome read from exit codes, the prefix's registry,
files and the log. Screenshots land in <win64 build dir>/screenshots/ (win32_*.png).

    python3 tests/wine/display_test.py <host build dir> <win64 build dir>

Each test runs in its own copy of one booted prefix (96 dpi, the UI font, no window manager).
Under Wine each window of a program is an X window whose WM_CLASS is the program's file name and
whose WM_NAME is the window's title: the windows are told apart by their size.
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wine_machine  # noqa: E402

HOST_BUILD, WIN_BUILD = sys.argv[1], sys.argv[2]
del sys.argv[1:3]
SHOTS = os.path.join(WIN_BUILD, "screenshots")
PRODUCT_KEY = r"HKLM\SOFTWARE\Lumacor\Zenvora"
APP = "com.example.tiles"
# The layouts' sizes at 96 dpi.
MAIN, CUSTOM, BOX, FEEDBACK_BOX, APP_WINDOW = (664, 480), (664, 580), (464, 220), (474, 220), \
    (606, 412)


def scaled(size, factor):
    return tuple(round(v * factor) for v in size)


TEMPLATE = None
DISPLAY = None


def setUpModule():
    global TEMPLATE, DISPLAY
    missing = [tool for tool in ("Xvfb", "xdotool", "xwininfo", "import", "compare")
               if not shutil.which(tool)]
    if missing:  # scripts/setup-deps installs them
        raise unittest.SkipTest("missing " + " ".join(missing))
    DISPLAY = wine_machine.Xvfb()
    TEMPLATE = wine_machine.Template()
    os.makedirs(SHOTS, exist_ok=True)


def tearDownModule():
    TEMPLATE.remove()
    DISPLAY.stop()


def x11(*command):
    return subprocess.run(command, env=dict(os.environ, DISPLAY=DISPLAY.display),
                          capture_output=True, text=True, timeout=30)


def windows_of(pid):
    """The mapped windows of the process: {id: (x, y, width, height)}."""
    found = {}
    for window in x11("xdotool", "search", "--onlyvisible", "--pid", str(pid)).stdout.split():
        geometry = dict(re.findall(r"(\w+)=(\d+)",
                                   x11("xdotool", "getwindowgeometry", "--shell", window).stdout))
        if "WIDTH" in geometry:
            found[window] = tuple(int(geometry[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
    return found


def mapped_stacking():
    """The display's mapped top-level windows, topmost first (as xwininfo lists them)."""
    children = re.findall(r"^\s+(0x[0-9a-f]+)", x11("xwininfo", "-root", "-children").stdout,
                          re.M)
    return [str(int(w, 16)) for w in children
            if "IsViewable" in x11("xwininfo", "-id", w).stdout]


class WineDisplay(unittest.TestCase):
    def setUp(self):
        self.stage = wine_machine.Stage(TEMPLATE.prefix, HOST_BUILD, WIN_BUILD, size_mb=0.5,
                                        display=DISPLAY.display)
        self.processes = []

    def tearDown(self):
        self.stage.close()  # ends every program of the prefix
        for process in self.processes:
            process.wait(timeout=60)

    # ---- helpers
    def start(self, *arguments):
        process = self.stage.start_installer(*arguments)
        self.processes.append(process)
        return process

    def wait_window(self, process, size, timeout=60):
        """The process's mapped window of `size` (layout pixels times the DPI's scale), or its
        first mapped window."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            for window, geometry in windows_of(process.pid).items():
                if size is None or geometry[2:] == size:
                    time.sleep(0.4)  # the first frame after the map
                    return window
            if process.poll() is not None:
                self.fail(f"the installer ended ({process.returncode}) before a {size} window\n"
                          + self.stage.log())
            time.sleep(0.1)
        self.fail(f"no {size} window of the installer: {windows_of(process.pid)}\n"
                  + self.stage.log())

    def wait_gone(self, process, window, size, timeout=30):
        """Until the window is no longer shown at `size`: closed, or minimised (Wine parks a
        minimised window as a small title at the screen's bottom left, there being no taskbar)."""
        deadline = time.time() + timeout
        while windows_of(process.pid).get(window, (0, 0, 0, 0))[2:] == size:
            self.assertLess(time.time(), deadline, f"window {window} stays")
            time.sleep(0.1)

    def click(self, window, x, y, pause=0.5):
        self.assertEqual(x11("xdotool", "mousemove", "--sync", "--window", window, str(x), str(y),
                             "click", "1").returncode, 0)
        time.sleep(pause)

    def shot(self, window, name):
        path = os.path.join(SHOTS, name)
        self.assertEqual(x11("import", "-window", window, path).returncode, 0)
        return path

    def wait_exit(self, process, timeout=180):
        try:
            return process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.fail("the installer did not end\n" + self.stage.log())

    # ---- tests
    def test_a_person_installs_through_the_main_window(self):
        self.stage.hold_download(8)  # the installing card stays while it is looked at
        installer = self.start()
        window = self.wait_window(installer, MAIN)
        self.shot(window, "win32_window_start_card.png")
        self.click(window, 40, 438)   # "authorize_option": 阅读并同意
        self.click(window, 528, 439)  # "expand_btn": 自定义安装
        window = self.wait_window(installer, CUSTOM)
        self.shot(window, "win32_window_custom_install_card.png")
        # "浏览": the system's folder dialog; the folder typed into it, then Enter.
        os.makedirs(self.stage.drive_c("Games"))
        self.click(window, 594, 504, pause=0)
        deadline = time.time() + 30
        while not x11("xdotool", "search", "--onlyvisible", "--name", "^Select Folder$").stdout:
            self.assertLess(time.time(), deadline, "no folder dialog")
            time.sleep(0.1)
        time.sleep(0.5)
        x11("xdotool", "type", "--delay", "20", r"C:\Games")
        x11("xdotool", "key", "Return")
        time.sleep(1)
        self.click(window, 332, 305, pause=1.5)  # "install_btn": 立即安装
        window = self.wait_window(installer, MAIN)
        self.shot(window, "win32_window_installing_card.png")
        # The installing card's feedback icon opens the feedback box over the window.
        self.click(window, 475, 397)
        box = self.wait_window(installer, FEEDBACK_BOX)
        self.shot(box, "win32_feedback_tip_box.png")
        self.click(box, 440, 24)  # its close button
        self.wait_gone(installer, box, FEEDBACK_BOX)
        self.assertEqual(self.wait_exit(installer), 0, self.stage.log())
        self.assertEqual(self.stage.reg_value(PRODUCT_KEY, "Version"), "5.2.0.1001",
                         self.stage.log())
        self.assertEqual(self.stage.reg_value(PRODUCT_KEY, "InstallPath"), r"C:\Games\Zenvora")
        self.assertIn(r"C:\Games\Zenvora\Application\5.2.0.1001\ZenvoraStore.exe",
                      [run["path"] for run in self.stage.fixture_runs()])
        # The custom card's "添加到桌面快捷方式": on the prefix's desktop, not the host's home.
        links = glob.glob(self.stage.drive_c("users", "*", "Desktop", "*.lnk"))
        self.assertTrue(links, "no desktop shortcut")
        for link in links:
            self.assertTrue(os.path.realpath(link).startswith(self.stage.prefix + os.sep), link)

    def test_the_window_moves_by_its_caption_and_asks_before_it_closes(self):
        installer = self.start()
        window = self.wait_window(installer, MAIN)
        # Dragged by the caption: the system's move loop follows the pointer.
        x, y = windows_of(installer.pid)[window][:2]
        self.assertEqual(x11("xdotool", "mousemove", "--sync", "--window", window, "300", "20",
                             "mousedown", "1").returncode, 0)
        for step in (40, 80, 120):
            x11("xdotool", "mousemove", "--sync", str(x + 300 - step), str(y + 20 + step))
            time.sleep(0.1)
        x11("xdotool", "mouseup", "1")
        time.sleep(0.5)
        self.assertEqual(windows_of(installer.pid)[window], (x - 120, y + 120, *MAIN))
        self.click(window, 641, 24)  # "close_btn"
        box = self.wait_window(installer, BOX)
        self.shot(box, "win32_message_box.png")
        self.click(box, 440, 24)  # the box's own close button: the installer stays
        self.wait_gone(installer, box, BOX)
        self.assertIsNone(installer.poll())
        # The system's close (Alt+F4 on the focused window) asks the same.
        self.click(window, 332, 200)
        self.assertEqual(x11("xdotool", "key", "alt+F4").returncode, 0)
        box = self.wait_window(installer, BOX)
        self.click(box, 272, 172)  # "退出"
        self.assertEqual(self.wait_exit(installer, timeout=60), 0, self.stage.log())
        self.assertIsNone(self.stage.reg_value(PRODUCT_KEY, "Version"))

    def test_the_app_window_installs_and_follows_the_stores_reports(self):
        subprocess.run([self.stage.services_program, "add-app", "--state", self.stage.services_dir,
                        "--pkg", APP, "--app-name", "方块世界", "--developer", "Tiles Studio"],
                       check=True, stdout=subprocess.DEVNULL)
        self.stage.hold_download(3)

        def report(state, progress, delay_ms):
            return {"to": "Installer", "msg_id": 50001, "wait_ms": 5000, "delay_ms": delay_ms,
                    "data": {"app_id": APP, "is_installing_engine": False, "state": state,
                             "progress": progress}}
        self.stage.write_fixture_programs({"ZenvoraStore.exe": {"stay_seconds": 10, "send": [
            report("app_downloading", "0.5", 500), report("app_installing", "1", 1500),
            report("app_install_complete", "1", 1000)]}})
        installer = self.start("--install-ui", "1", "--app-id", APP, "--from-source",
                               '{"install_priority": 1, "display_name": "方块世界"}')
        window = self.wait_window(installer, APP_WINDOW)
        self.shot(window, "win32_sdk_start_card.png")
        self.click(window, 48, 347)   # "authorize_option"
        self.click(window, 491, 348, pause=1.5)  # "confirm_btn"
        self.shot(window, "win32_sdk_installing_card.png")
        deadline = time.time() + 120
        while "ZenvoraStore.exe" not in [run["program"] for run in self.stage.fixture_runs()]:
            self.assertLess(time.time(), deadline, "the store never started\n" + self.stage.log())
            time.sleep(0.1)
        time.sleep(1.0)  # the store's first report on the app
        self.shot(window, "win32_sdk_app_downloading.png")
        self.assertEqual(self.wait_exit(installer), 0,
                         "the window ends at the store's app_install_complete\n" + self.stage.log())
        self.assertEqual(self.stage.reg_value(PRODUCT_KEY, "Version"), "5.2.0.1001")
        self.assertEqual(self.stage.reg_value(r"HKCU\SOFTWARE\Lumacor\Zenvora\Mark",
                                              "pccrv.sdk.mark"), 1)

    def test_at_144_dpi_the_main_window_is_half_as_large_again_with_its_layout_intact(self):
        installer = self.start()
        small = self.shot(self.wait_window(installer, MAIN), "win32_window_96dpi.png")
        self.stage.end_programs()
        wine_machine.set_dpi(self.stage.prefix, 144)
        installer = self.start()
        window = self.wait_window(installer, scaled(MAIN, 1.5))
        large = self.shot(window, "win32_window_144dpi.png")
        # Scaled back, the picture is the 96-dpi one but for anti-aliasing and the pictures'
        # smoothing (measured: 0.017); a layout drawn a few pixels off gives 0.07 and more.
        compared = subprocess.run(
            f"convert '{large}' -resize {MAIN[0]}x{MAIN[1]}! png:- | "
            f"compare -metric RMSE - '{small}' null:", shell=True, capture_output=True, text=True)
        difference = float(re.search(r"\(([\d.e-]+)\)", compared.stderr)[1])
        self.assertLess(difference, 0.04, compared.stderr)
        # Pointer positions are scaled back too: the clicks land on the layout's controls.
        self.click(window, 60, 657)   # "authorize_option"
        self.click(window, 792, 658)  # "expand_btn"
        self.shot(self.wait_window(installer, scaled(CUSTOM, 1.5)),
                  "win32_window_custom_install_card_144dpi.png")

    def test_a_second_installer_shows_its_box_and_brings_the_first_ones_window_up(self):
        first = self.start()
        window = self.wait_window(first, MAIN)
        self.click(window, 610, 24)  # "mini_btn"
        self.wait_gone(first, window, MAIN)
        # Another program's window in front, where the first installer's was.
        notepad = subprocess.Popen([wine_machine.WINE64, "notepad"], env=self.stage.env,
                                   cwd=self.stage.stage, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.processes.append(notepad)
        deadline = time.time() + 30
        while not x11("xdotool", "search", "--onlyvisible", "--class", "^notepad.exe$").stdout:
            self.assertLess(time.time(), deadline, "notepad shows no window")
            time.sleep(0.1)
        second = self.start()
        box = self.wait_window(second, BOX)
        self.shot(box, "win32_second_installer_box.png")
        self.click(box, 382, 172)  # "确认", in the cancel button's place
        self.assertEqual(self.wait_exit(second, timeout=60), 0, self.stage.log())
        # Shown at its size again (no longer parked), in front of every other window.
        self.assertEqual(self.wait_window(first, MAIN, timeout=20), window)
        self.assertEqual(mapped_stacking()[:1], [window], "in front of every other window")
        self.assertIsNone(first.poll(), "the first installer goes on")


if __name__ == "__main__":
    unittest.main(verbosity=2)
