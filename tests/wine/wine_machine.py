r"""A Windows machine under wine64 for the Windows build's tests, demo and benchmarks, written once.

A booted prefix is the machine: one drive (C:), the user's folders inside it, the Chinese UI
font the layouts name, and the screen's DPI in its registry. The windows need the X11 driver and a display: `Xvfb` starts a
private one. `Stage` puts the stamped installer, its settings and the local services (on Linux,
127.0.0.1) beside a copy of a booted prefix, as each test and the demo need them.

From a shell (scripts/demo-wine, bench/):

    python3 tests/wine/wine_machine.py boot PREFIX [--dpi 144] [--window-manager]
    python3 tests/wine/wine_machine.py dpi PREFIX 144
    WINEPREFIX=PREFIX python3 tests/wine/wine_machine.py show-keys 'HKLM\SOFTWARE\...' ...
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time


def find_tool(name):
    return shutil.which(name) or f"/usr/lib/wine/{name}"


WINE64, WINESERVER = find_tool("wine64"), find_tool("wineserver")
# Debian's fonts-wqy-microhei (scripts/setup-deps).
CJK_FONT = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"
CJK_FAMILY = "WenQuanYi Micro Hei"
# The face the layouts name, in both spellings, as the system that has it lists it.
UI_FACES = ("Microsoft YaHei", "微软雅黑")


def environment(prefix, display=None):
    """wine64's environment for `prefix`: the X11 driver on `display`, or no window system."""
    env = dict(os.environ, WINEPREFIX=prefix, WINEARCH="win64", WINEDEBUG="-all",
               # No Mono or Gecko prompts, no Linux menu entries made from the shortcuts.
               WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=")
    env.pop("ZENVORA_MACHINE_ROOT", None)  # the prefix is the whole machine
    if display:
        env["DISPLAY"] = display
    else:
        env.pop("DISPLAY", None)
    return env


def run_wine(prefix, *arguments, timeout=120):
    """Runs a program of the prefix (regedit, reg) to its end and waits for the prefix to idle."""
    env = environment(prefix)
    subprocess.run([WINE64, *arguments], env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=timeout, cwd=prefix)
    subprocess.run([WINESERVER, "-w"], env=env, timeout=timeout)


def import_registry(prefix, lines):
    """Writes the lines (of a .reg file's body) into the prefix's registry with regedit."""
    path = os.path.join(prefix, "drive_c", "zenvora-import.reg")
    with open(path, "w", encoding="utf-16") as f:
        f.write("Windows Registry Editor Version 5.00\r\n\r\n" + "\r\n".join(lines) + "\r\n")
    run_wine(prefix, "regedit", "/S", r"C:\zenvora-import.reg")
    os.remove(path)


def dpi_lines(dpi):
    # Wine takes the screen's DPI from the current hardware profile's fonts key; Windows keeps the
    # user's choice in the desktop key.
    value = f'"LogPixels"=dword:{dpi:08x}'
    return [r"[HKEY_CURRENT_CONFIG\Software\Fonts]", value, "",
            r"[HKEY_CURRENT_USER\Control Panel\Desktop]", value, ""]


def multi_string(texts):
    """A REG_MULTI_SZ's data as a .reg file writes it."""
    data = "".join(text + "\0" for text in texts).encode("utf-16-le") + b"\0\0"
    return "hex(7):" + ",".join(f"{byte:02x}" for byte in data)


def set_dpi(prefix, dpi):
    import_registry(prefix, dpi_lines(dpi))


def boot(prefix, dpi=96, window_manager=False):
    """A fresh, booted prefix at `prefix`: one drive, the UI font, the screen at `dpi`.

    Without a window manager on the display (a private Xvfb), Wine places, stacks and hides its
    windows itself, as Windows does; with one, Wine leaves that to it (raising a window that
    takes the foreground, iconifying a minimised one), and nothing would do it on a bare Xvfb.
    """
    env = environment(prefix)
    subprocess.run([WINE64, "wineboot", "-i"], env=env, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=300)
    subprocess.run([WINESERVER, "-w"], env=env, timeout=120)
    # One drive, C:: Wine's Z: (the host's whole file system) would be the fixed drive with the
    # most free space, where the install puts its data folder.
    z_drive = os.path.join(prefix, "dosdevices", "z:")
    if os.path.lexists(z_drive):
        os.remove(z_drive)
    # The user's Desktop, Documents and the like are links to the host's home folder in a fresh
    # prefix: the install's desktop shortcut would land there. Folders of the prefix instead.
    users = os.path.join(prefix, "drive_c", "users")
    for user in os.listdir(users):
        for name in os.listdir(os.path.join(users, user)):
            folder = os.path.join(users, user, name)
            if os.path.islink(folder):
                os.remove(folder)
                os.mkdir(folder)
    # The font in the system's font folder, registered as installed fonts are, and the layouts'
    # face as a substitute for it: GDI+ then finds "Microsoft YaHei" as on Windows, whether or
    # not Wine's own font search (fontconfig) reaches the host's fonts.
    fonts = os.path.join(prefix, "drive_c", "windows", "Fonts")
    os.makedirs(fonts, exist_ok=True)
    lines = []
    if os.path.exists(CJK_FONT):
        shutil.copy(CJK_FONT, fonts)
        name = os.path.basename(CJK_FONT)
        lines += [r"[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\Fonts]",
                  f'"{CJK_FAMILY} & {CJK_FAMILY} Mono (TrueType)"="{name}"', "",
                  r"[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes]",
                  *[f'"{face}"="{CJK_FAMILY}"' for face in UI_FACES], "",
                  # The system's dialogs (the folder chooser) draw in Tahoma, which has no
                  # Chinese: linked to the font, as a Chinese system links its UI faces.
                  r"[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion"
                  r"\FontLink\SystemLink]",
                  '"Tahoma"=' + multi_string([f"{name},{CJK_FAMILY}"]), ""]
    if not window_manager:
        lines += [r"[HKEY_CURRENT_USER\Software\Wine\X11 Driver]", '"Managed"="N"', ""]
    import_registry(prefix, lines + dpi_lines(dpi))


def unescape(text):
    """A quoted text of a .reg file (Wine writes a line break as \\n)."""
    return re.sub(r"\\(.)", lambda m: {"n": "\n", "r": "\r", "0": "\0"}.get(m[1], m[1]), text)


def key_values(env, key):
    """The values of one registry key of the prefix that `env` names (not its subkeys), as
    [(name, type, value)]: REG_SZ and REG_EXPAND_SZ as text, REG_DWORD and REG_QWORD as numbers,
    other types as bytes; None when the key is missing. Read through reg export, which keeps the
    types and the texts' Unicode that reg query's console output loses under Wine (QWORDs as
    "(null)", Chinese as "?")."""
    drive_c = os.path.join(env["WINEPREFIX"], "drive_c")
    exported = os.path.join(drive_c, "zenvora-export.reg")
    result = subprocess.run([WINE64, "reg", "export", key, r"C:\zenvora-export.reg", "/y"],
                            env=env, cwd=drive_c, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, timeout=120)
    if result.returncode != 0 or not os.path.exists(exported):
        return None
    with open(exported, encoding="utf-16") as f:
        text = f.read()
    os.remove(exported)
    values, keys_seen = [], 0
    # A value's data may go on over lines ending in a backslash.
    for line in text.replace("\\\n  ", "").splitlines():
        if line.startswith("["):
            keys_seen += 1
            if keys_seen > 1:
                break  # a subkey: the key itself is done
            continue
        match = re.match(r'^(@|"(?:[^"\\]|\\.)*")=(.*)$', line)
        if not match:
            continue
        name = "" if match[1] == "@" else unescape(match[1][1:-1])
        data = match[2]
        if data.startswith('"'):
            values.append((name, "REG_SZ", unescape(data[1:-1])))
        elif data.startswith("dword:"):
            values.append((name, "REG_DWORD", int(data[6:], 16)))
        elif data.startswith("hex(b):"):
            values.append((name, "REG_QWORD", int.from_bytes(
                bytes.fromhex(data[7:].replace(",", "")), "little")))
        elif data.startswith("hex(2):"):
            raw = bytes.fromhex(data[7:].replace(",", ""))
            values.append((name, "REG_EXPAND_SZ", raw.decode("utf-16-le").rstrip("\0")))
        else:
            hex_part = data.split(":", 1)[1] if ":" in data else ""
            values.append((name, "REG_BINARY", bytes.fromhex(hex_part.replace(",", ""))))
    return values


def serve(services_program, state_dir, port_file, max_seconds=600):
    """zenvora-services on 127.0.0.1 for `state_dir`: (process, its ports) once it listens."""
    process = subprocess.Popen([services_program, "serve", "--state", state_dir, "--port-file",
                                port_file, "--max-seconds", str(max_seconds)],
                               stdout=subprocess.DEVNULL)
    for _ in range(200):
        if os.path.exists(port_file) and os.path.getsize(port_file) > 0:
            break
        time.sleep(0.05)
    with open(port_file) as f:
        return process, json.load(f)


class Template:
    """The booted prefix that the tests copy: the one ZENVORA_WINE_TEMPLATE names (booted once
    for several test programs, kept), else one of its own, removed by remove()."""

    def __init__(self):
        self.given = os.environ.get("ZENVORA_WINE_TEMPLATE")
        self.prefix = self.given or tempfile.mkdtemp(prefix="zenvora-wine-template-")
        if not self.given:
            boot(self.prefix)

    def remove(self):
        if not self.given:
            shutil.rmtree(self.prefix, ignore_errors=True)


class Xvfb:
    """A private X display, ended with stop() (or by the end of its parent's session)."""

    def __init__(self, size="1920x1200x24"):
        read, write = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", size, "-nolisten", "tcp"],
            pass_fds=[write], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            self.process.kill()
            raise RuntimeError("Xvfb did not start")
        self.display = f":{number}"

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)


class Stage:
    """A copy of a booted prefix with the stamped installer, its settings and the services.

    The installer and what it reads lie in C:\\<stage name> as on a real machine; the services
    run on Linux with a product of the Windows build's fixture programs.
    """

    def __init__(self, template, host_build, win_build, work=None, name="zenvora-test",
                 size_mb=1, display=None):
        self.work = work or tempfile.mkdtemp(prefix="zenvora-wine-")
        self.prefix = os.path.join(self.work, "wineprefix")
        subprocess.run(["cp", "-a", template, self.prefix], check=True)
        self.display = display
        self.env = environment(self.prefix, display)
        self.windows_stage = "C:\\" + name
        self.stage = os.path.join(self.prefix, "drive_c", name)
        os.makedirs(os.path.join(self.stage, "fixtures"))
        services = os.path.join(host_build, "tools/services/zenvora-services")
        self.services_dir = os.path.join(self.work, "services")
        subprocess.run([services, "make-product", "--state", self.services_dir, "--size-mb",
                        str(size_mb), "--fixtures",
                        os.path.join(win_build, "tools/services/fixtures")],
                       check=True, stdout=subprocess.DEVNULL)
        self.services_program = services
        self.services, self.ports = serve(services, self.services_dir,
                                          os.path.join(self.work, "ports.json"))
        base = f"https://127.0.0.1:{self.ports['https_port']}"
        for file in ("ca.pem", "collector.pub.pem"):
            shutil.copy(os.path.join(self.services_dir, file), self.stage)
        settings = {
            "services": {service: {"production": base, "test": base}
                         for service in ("client_update", "downloader_policy", "app_detail",
                                         "log_upload", "feedback")},
            "ca_file": self.windows_stage + r"\ca.pem",
            "analytics": {"host": "127.0.0.1", "port": self.ports["collect_port"],
                          "public_key_file": self.windows_stage + r"\collector.pub.pem"},
        }
        with open(os.path.join(self.stage, "settings.json"), "w") as f:
            json.dump(settings, f)
        self.env["ZENVORA_SETTINGS"] = self.windows_stage + r"\settings.json"
        # Where the product's stand-in programs record their starts and read their knobs.
        self.env["ZENVORA_FIXTURE_FOLDER"] = self.windows_stage + r"\fixtures"
        install_json = os.path.join(self.work, "install.json")
        with open(install_json, "w") as f:
            json.dump({"channel_id": 2001, "version": "5.2.0.1001", "client_type": 4}, f)
        subprocess.run([os.path.join(host_build, "tools/stamp/zenvora-stamp"),
                        os.path.join(win_build, "src/boot/ZenvoraInstaller.exe"), install_json,
                        os.path.join(self.stage, "ZenvoraInstaller.exe")],
                       check=True, stdout=subprocess.DEVNULL)
        self.installer = self.windows_stage + r"\ZenvoraInstaller.exe"

    def end_programs(self):
        """Every program of the machine ends at once (as when the power goes)."""
        subprocess.run([WINESERVER, "-k"], env=self.env, stderr=subprocess.DEVNULL)

    def close(self, keep=False):
        self.end_programs()
        self.services.terminate()
        self.services.wait()
        if not keep:
            shutil.rmtree(self.work, ignore_errors=True)

    # ---- the installer
    def installer_command(self, *arguments):
        return [WINE64, self.installer, "--engine-type", "1", "--disable-self-update", "1",
                *arguments]

    def start_installer(self, *arguments):
        """The installer, started from the stage folder (Wine wants the working folder on a
        drive of the prefix)."""
        return subprocess.Popen(self.installer_command(*arguments), env=self.env, cwd=self.stage,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def run_installer(self, *arguments, timeout=300):
        process = self.start_installer(*arguments)
        try:
            return process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            process.kill()
            raise

    # ---- what the machine holds
    def reg_value(self, key, name):
        """The value's data (key_values); None when the key or value is missing."""
        for value_name, _, data in key_values(self.env, key) or []:
            if value_name.lower() == name.lower():
                return data
        return None

    def drive_c(self, *parts):
        return os.path.join(self.prefix, "drive_c", *parts)

    def log(self):
        for root, _, files in os.walk(self.drive_c("users")):
            if "zenvora_install.log" in files:
                with open(os.path.join(root, "zenvora_install.log"), errors="replace") as f:
                    return f.read()
        return "(no log)"

    def fixture_runs(self):
        """The product programs' starts, as their stand-ins recorded them."""
        path = os.path.join(self.stage, "fixtures", "fixture-runs.jsonl")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [json.loads(line) for line in f if line.strip()]

    def write_fixture_programs(self, knobs):
        """What the product's stand-in programs do, by program name (fixture-programs.json)."""
        with open(os.path.join(self.stage, "fixtures", "fixture-programs.json"), "w") as f:
            json.dump(knobs, f)

    def config(self):
        with open(os.path.join(self.services_dir, "services.json")) as f:
            return json.load(f)

    def write_config(self, config):
        path = os.path.join(self.services_dir, "services.json")
        with open(path + ".new", "w") as f:
            json.dump(config, f)
        os.replace(path + ".new", path)

    def hold_download(self, seconds, name="zenvora.7z"):
        """Each download of the hosted file stops for `seconds` after its first 64 KiB: the
        installing card stays that long, whatever the machine's speed."""
        config = self.config()
        config.setdefault("files", {})[name] = {"stall_after_bytes": 65536,
                                                "stall_seconds": seconds}
        self.write_config(config)

    def file_requests(self):
        names = []
        with open(os.path.join(self.services_dir, "requests.jsonl")) as f:
            for line in f:
                request = json.loads(line)
                path = request.get("path", "")
                if path.startswith("/files/") and request.get("method") == "GET":
                    names.append(path[len("/files/"):].split("?")[0])
        return names


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    boot_command = commands.add_parser("boot", help="a fresh prefix for the windows")
    boot_command.add_argument("prefix")
    boot_command.add_argument("--dpi", type=int, default=96)
    boot_command.add_argument("--window-manager", action="store_true",
                              help="the display has a window manager (not a private Xvfb)")
    dpi_command = commands.add_parser("dpi", help="the screen's DPI of a booted prefix")
    dpi_command.add_argument("prefix")
    dpi_command.add_argument("dpi", type=int)
    show_command = commands.add_parser(
        "show-keys", help="the values of registry keys of the prefix WINEPREFIX names")
    show_command.add_argument("keys", nargs="+")
    arguments = parser.parse_args()
    if arguments.command == "boot":
        boot(arguments.prefix, arguments.dpi, arguments.window_manager)
    elif arguments.command == "dpi":
        set_dpi(arguments.prefix, arguments.dpi)
    else:
        for key in arguments.keys:
            values = key_values(dict(os.environ), key)
            print(f"  {key}" + ("" if values is not None else ": (none)"))
            for name, kind, data in values or []:
                shown = data.hex() if isinstance(data, bytes) else str(data).replace("\n", r"\n")
                print(f"      {name or '(Default)':<34} {kind:<10} {shown}")


if __name__ == "__main__":
    sys.exit(main())
