"""The installer's four layouts painted by both systems' painters, side by side: the Linux build's
cairo and pango painter and the Windows build's GDI+ painter under wine64 (layout_render of
tests/ui_kit/fixtures), each on its headless backend, compared with ImageMagick's compare.

    python3 tests/wine/painter_compare_test.py <host build dir> <win64 build dir>

Both draw the same pictures and, under Wine, with the same font file (WenQuanYi Micro Hei takes
the place of Microsoft YaHei on both), so what differs is rasterisation: glyph edges (hinting and
positioning of FreeType under pango and under Wine's GDI), the rounded clip's edge (cairo's is
anti-aliased, GDI+'s cut by whole pixels) and a filter's rounding. Measured on Wine 8.0: normalised
RMSE 0.001 to 0.006 and at most 18 pixels that differ by more than a quarter of the range. A real
drift, such as a label one pixel off, another font, another line break or a missing picture, moves
hundreds to thousands of glyph or picture pixels by more than that, hence the bounds below.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HOST_BUILD, WIN_BUILD = sys.argv[1], sys.argv[2]
del sys.argv[1:3]

LAYOUTS = ["zenvor_install_ui", "zenvor_install_sdk_ui", "zenvor_install_messagebox",
           "zenvor_install_feedback_box"]
MAX_RMSE = 0.015  # normalised root mean square error over all channels
MAX_FAR_OFF = 0.001  # share of pixels that differ by more than 25 % of the range


def find_tool(name):
    return shutil.which(name) or f"/usr/lib/wine/{name}"


def metric(name, a, b, *extra):
    # compare writes its figure on standard error and exits 1 when the pictures differ at all.
    done = subprocess.run(["compare", "-metric", name, *extra, a, b, "null:"],
                          capture_output=True, text=True, timeout=60)
    if done.returncode > 1:
        raise AssertionError(f"compare failed: {done.stderr}")
    return done.stderr.strip()


class PainterComparison(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="zenvora-painters-")
        cls.linux = os.path.join(cls.folder, "linux")
        cls.windows = os.path.join(cls.folder, "windows")
        os.makedirs(cls.linux)
        os.makedirs(cls.windows)
        subprocess.run([os.path.join(HOST_BUILD, "tests/ui_kit/layout_render"), cls.linux],
                       check=True, timeout=120)
        env = dict(os.environ, WINEDEBUG="-all")
        env.pop("DISPLAY", None)  # headless: no window system
        if "WINEPREFIX" not in env:
            cls.prefix = tempfile.mkdtemp(prefix="zenvora-wine-")
            env["WINEPREFIX"] = cls.prefix
        subprocess.run([find_tool("wine64"), os.path.join(WIN_BUILD, "tests/ui_kit/layout_render.exe"),
                        cls.windows], env=env, check=True, timeout=300,
                       stderr=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)
        if getattr(cls, "prefix", None):
            subprocess.run([find_tool("wineserver"), "-k"],
                           env=dict(os.environ, WINEPREFIX=cls.prefix), timeout=60)
            shutil.rmtree(cls.prefix, ignore_errors=True)

    def test_both_painters_paint_each_layout_alike(self):
        for name in LAYOUTS:
            with self.subTest(layout=name):
                a = os.path.join(self.linux, name + ".png")
                b = os.path.join(self.windows, name + ".png")
                width, height = map(int, subprocess.run(
                    ["identify", "-format", "%w %h", a], capture_output=True, text=True,
                    check=True).stdout.split())
                self.assertEqual(subprocess.run(["identify", "-format", "%w %h", b],
                                                capture_output=True, text=True,
                                                check=True).stdout.split(),
                                 [str(width), str(height)])
                rmse = float(re.search(r"\(([0-9.e+-]+)\)", metric("RMSE", a, b)).group(1))
                far_off = float(metric("AE", a, b, "-fuzz", "25%")) / (width * height)
                print(f"{name}: RMSE {rmse:.4f}, far off {far_off:.5f}", file=sys.stderr)
                self.assertLessEqual(rmse, MAX_RMSE)
                self.assertLessEqual(far_off, MAX_FAR_OFF)


if __name__ == "__main__":
    unittest.main()
