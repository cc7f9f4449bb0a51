"""End-to-end test support: a private X display, the demo server recording
requests, the real program, keys sent with xdotool and screenshots."""
import ctypes
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
# The main window's title: the page's, then the program's name, or the name alone.
APP_TITLE = "(.+ \u2014 )?Tamsel"
DEMO = ROOT / "demo"
ARTIFACTS = Path(os.environ.get("TAMSEL_ARTIFACTS", tempfile.gettempdir()))
SUPPORT = Path(os.environ.get("TAMSEL_TEST_SUPPORT_DIR", ROOT / "tests" / "support"))


def program(name="TAMSEL_PROGRAM"):
    path = os.environ.get(name)
    if not path:
        raise RuntimeError(f"{name} is not set; run the end-to-end tests through ctest")
    return path


# Every timeout in the tests is multiplied by this: a loaded machine may raise it, so that a slow run is
# slow rather than red. Tests wait for events, never for a time: a timeout only says when to give up.
TIMEOUT_SCALE = float(os.environ.get("TAMSEL_TEST_TIMEOUT_SCALE", "1"))


def scaled(timeout):
    return timeout * TIMEOUT_SCALE


def wait_for(predicate, timeout=20.0, interval=0.1, what="condition", raise_on_timeout=True, said=None):
    """`said`, when given, yields what the program under test logged, for the failure to show."""
    deadline = time.monotonic() + scaled(timeout)
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            if not raise_on_timeout:
                return value
            raise AssertionError(f"timed out waiting for {what}"
                                 + (f"; the program said:\n{said()[-4000:]}" if said else ""))
        time.sleep(interval)


class Display:
    """An Xvfb server on a display number it picks itself, with a window
    manager (openbox) when asked: frames, placement and work areas."""

    def __init__(self, size="1920x1080x24", window_manager=False):
        read, write = os.pipe()
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", size, "-nolisten", "tcp"],
            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=self.log)
        os.close(write)
        with os.fdopen(read) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.name = f":{number}"
        self.manager = None
        if window_manager:
            self.manager = subprocess.Popen(["openbox"], env={**os.environ, **self.env()}, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL)
            wait_for(lambda: "_NET_SUPPORTING_WM_CHECK" in subprocess.run(
                ["xprop", "-root", "-display", self.name], capture_output=True, text=True).stdout,
                what="the window manager")

    def env(self):
        return {"DISPLAY": self.name}

    def messages(self):
        """What the X server said, for a test that fails to reach it."""
        self.log.seek(0)
        return self.log.read().decode(errors="replace")[-2000:]

    def xdotool(self, *args, check=True):
        result = subprocess.run(["xdotool", *args], env={**os.environ, **self.env()},
                                capture_output=True, text=True)
        if check and result.returncode != 0:
            raise AssertionError(f"xdotool {' '.join(args)} failed: {result.stderr}")
        return result.stdout.strip()

    def top_level_windows(self, name):
        """Mapped windows whose whole title matches the pattern `name`; under a window manager, in its frames."""
        out = self.xdotool("search", "--onlyvisible", "--name", f"^{name}$", check=False)
        return [w for w in out.split() if w]

    def shown_windows(self):
        """Every mapped top-level window, whatever its title; the screen's root is not one."""
        out = self.xdotool("search", "--onlyvisible", "--maxdepth", "1", "--name", ".*", check=False)
        root = self.xdotool("search", "--maxdepth", "0", "--name", ".*", check=False)
        return [w for w in out.split() if w and w != root and self.geometry(w) > (1, 1)]

    def geometry(self, window):
        return self.placement(window)[2:]

    def placement(self, window):
        """x, y, width and height of the window's own area on the screen. xwininfo, since xdotool counts
        a window manager's frame twice."""
        out = subprocess.run(["xwininfo", "-id", str(window), "-display", self.name], capture_output=True,
                             text=True, check=True).stdout
        values = {key.strip(): value.strip() for key, _, value in (line.partition(":") for line in out.splitlines())}
        return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]), int(values["Width"]),
                int(values["Height"]))

    def wait_active(self, window):
        """Waits until `window` has the keyboard, as keys sent before would go elsewhere. Without a
        window manager, nobody else gives it the keyboard: this does."""
        if self.manager is None:
            self.xdotool("windowfocus", "--sync", str(window))
            return
        wait_for(lambda: self.xdotool("getactivewindow", check=False) == str(window), what=f"window {window} to be active")

    def focus(self, window):
        self.xdotool("windowactivate", "--sync", window, check=False)
        self.xdotool("windowfocus", "--sync", window, check=False)

    def keys(self, *combos):
        """Sends the keys in order; a test then waits for what they do."""
        for combo in combos:
            self.xdotool("key", "--clearmodifiers", combo)

    def type(self, text):
        self.xdotool("type", "--delay", "40", text)

    def click(self, x, y, button=1):
        # A move with --sync waits for the pointer to move: where it is already, it would wait in vain.
        # It steps aside first, so that the window under it sees it arrive, as a hand's would.
        if f"x:{x} y:{y} " in self.xdotool("getmouselocation") + " ":
            self.xdotool("mousemove", "--sync", str(x + 1), str(y + 1))
        self.xdotool("mousemove", "--sync", str(x), str(y))
        self.xdotool("click", str(button))

    def open_menu(self, x, window):
        """Clicks the menu bar of `window` at `x` and yields the menu that opens."""
        self.click(x, 9)
        return wait_for(lambda: [w for w in self.top_level_windows(APP_TITLE) if w != window], what="the menu")[0]

    def close_menu(self, menu):
        self.keys("Escape")
        wait_for(lambda: menu not in self.top_level_windows(APP_TITLE), what="the menu to close")

    def request_close(self, window):
        """What a window manager sends when the close button is pressed: WM_DELETE_WINDOW."""
        x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XInternAtom.restype = ctypes.c_ulong
        x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x11.XFlush.argtypes = x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        connection = x11.XOpenDisplay(self.name.encode())

        class ClientMessage(ctypes.Structure):
            _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                        ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                        ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]
        event = ClientMessage(type=33, send_event=1, display=connection, window=int(window),
                              message_type=x11.XInternAtom(connection, b"WM_PROTOCOLS", 0), format=32)
        event.data[0] = x11.XInternAtom(connection, b"WM_DELETE_WINDOW", 0)
        x11.XSendEvent(connection, int(window), 0, 0, ctypes.byref(event))
        x11.XFlush(connection)
        x11.XCloseDisplay(connection)

    def wait_ready(self, window, screenshot=None):
        """Waits until a window that just appeared has the keyboard and is drawn; saves its `screenshot`."""
        self.wait_active(window)
        self.drawn_screenshot(screenshot or Path(tempfile.gettempdir()) / f"tamsel-ready-{os.getpid()}.png", window)

    def drawn_screenshot(self, path, window=None, below=0):
        """A screenshot once the window is drawn: more than one colour (in its rows from `below` on, to look
        past a menu bar), and the same in two captures."""
        last = None

        def settled():
            nonlocal last
            shot = self.screenshot(path, window)
            colours = {row[i:i + 3] for row in shot[2][below::7] for i in range(0, len(row), 3 * 13)}
            done = shot == last and len(colours) > 1
            last = shot
            return done
        wait_for(settled, interval=0.2, what="the window to be drawn")
        return last

    def screenshot(self, path, window=None):
        """Saves the screen, or one window, as PNG, converted from xwd without other tools."""
        target = ["-id", window] if window else ["-root"]
        raw = subprocess.run(["xwd", *target, "-silent", "-display", self.name], capture_output=True, check=True).stdout
        width, height, pixels = _xwd_to_rgb(raw)
        Path(path).parent.mkdir(parents=True, exist_ok=True)
        Path(path).write_bytes(_png(width, height, pixels))
        return width, height, pixels

    def close(self):
        if self.manager:
            self.manager.terminate()
            self.manager.wait(timeout=10)
        self.process.terminate()
        self.process.wait(timeout=10)
        self.log.close()


class WaylandDisplay:
    """A headless sway compositor of its own, as an ordinary user (sway refuses to run as root) in a runtime
    directory of its own, so that compositors in parallel never share a socket. Windows float, at the size
    they ask for. `panel` adds a bar at the bottom, as desktops have. Keys go in with wtype, pictures come
    out with grim, and swaymsg says what windows there are."""

    def __init__(self, size="1920x1080", panel=False):
        self.runtime = Path(tempfile.mkdtemp(prefix="tamsel-wayland-"))
        width, height = size.split("x")[:2]
        config = self.runtime / "config"
        bar = 'bar {\n  position bottom\n  height 40\n}\n' if panel else ""
        config.write_text(f"xwayland disable\noutput HEADLESS-1 resolution {width}x{height} position 0 0\n"
                          f"default_border none\nfor_window [app_id=\".*\"] floating enable\n"
                          f"focus_on_window_activation focus\n{bar}")
        if os.getuid() == 0:
            os.chown(self.runtime, ORDINARY_USER, ORDINARY_USER)
        os.chmod(self.runtime, 0o700)
        self.swaysock = str(self.runtime / "sway.sock")
        self.log = tempfile.TemporaryFile()
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "XDG_RUNTIME_DIR": str(self.runtime),
               "SWAYSOCK": self.swaysock, "WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1",
               "WLR_RENDERER": "pixman", "HOME": str(self.runtime)}
        self.process = subprocess.Popen(as_user(["sway", "-c", str(config)]), env=env, stdout=self.log,
                                        stderr=self.log)
        self.name = wait_for(self._socket, what="the compositor's socket")

    def _socket(self):
        if self.process.poll() is not None:
            self.log.seek(0)
            raise RuntimeError(f"sway ended: {self.log.read().decode(errors='replace')[-2000:]}")
        sockets = [p.name for p in self.runtime.glob("wayland-*") if not p.name.endswith(".lock")]
        return sockets[0] if sockets and Path(self.swaysock).exists() else None

    def env(self):
        return {"WAYLAND_DISPLAY": self.name, "XDG_RUNTIME_DIR": str(self.runtime), "GDK_BACKEND": "wayland",
                "DISPLAY": ""}

    def swaymsg(self, *args):
        result = subprocess.run(["swaymsg", *args], env={**os.environ, "SWAYSOCK": self.swaysock},
                                capture_output=True, text=True)
        if result.returncode != 0:
            raise AssertionError(f"swaymsg {' '.join(args)} failed: {result.stdout}{result.stderr}")
        return result.stdout

    def windows(self, title=None):
        """The windows the compositor shows, as the tree's nodes (app_id, name, rect, focused, urgent)."""
        found = []

        def walk(node):
            if node.get("type") in ("con", "floating_con") and node.get("app_id"):
                found.append(node)
            for child in node.get("nodes", []) + node.get("floating_nodes", []):
                walk(child)
        walk(json.loads(self.swaymsg("-t", "get_tree")))
        return [w for w in found if title is None or re.fullmatch(title, w.get("name") or "")]

    def top_level_windows(self, title):
        return [w["id"] for w in self.windows(title)]

    def window(self, window_id):
        return next((w for w in self.windows() if w["id"] == window_id), None)

    def output(self):
        return json.loads(self.swaymsg("-t", "get_outputs"))[0]

    def focus(self, window):
        self.swaymsg(f"[con_id={window}]", "focus")

    def wait_active(self, window):
        wait_for(lambda: (self.window(window) or {}).get("focused"), what=f"window {window} to have the keyboard")

    def keys(self, *combos):
        """Keys as xdotool names them ("ctrl+f", "F10", "Escape"), sent with wtype, which may drop a
        call's first key unless it waits a moment first."""
        for combo in combos:
            *modifiers, key = combo.split("+")
            args = ["wtype", "-s", "300"]
            for modifier in modifiers:
                args += ["-M", modifier]
            args += ["-k", key]
            for modifier in reversed(modifiers):
                args += ["-m", modifier]
            subprocess.run(args, env={**os.environ, **self.env()}, check=True)

    def type(self, text):
        subprocess.run(["wtype", "-s", "300", "-d", "40", text], env={**os.environ, **self.env()}, check=True)

    def screenshot(self, path, window=None):
        args = ["grim"]
        if window is not None:
            rect = self.window(window)["rect"]
            args += ["-g", f"{rect['x']},{rect['y']} {rect['width']}x{rect['height']}"]
        subprocess.run([*args, str(path)], env={**os.environ, **self.env()}, check=True)

    def messages(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")[-2000:]

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()
        shutil.rmtree(self.runtime, ignore_errors=True)


class SessionBus:
    """A D-Bus session bus of the test's own, which starts no service of the machine's by itself: what a
    test wants on it, it starts."""

    CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>
<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
{services}</busconfig>"""

    def __init__(self, services=()):
        """`services`: names of the machine's session services that the bus may start when asked, where
        installed (the accessibility bus, for a window as a desktop shows it)."""
        self.config = Path(tempfile.mkstemp(prefix="tamsel-bus-", suffix=".conf")[1])
        self.services = Path(tempfile.mkdtemp(prefix="tamsel-bus-services-"))
        for name in services:
            installed = Path("/usr/share/dbus-1/services") / f"{name}.service"
            if installed.exists():
                shutil.copy(installed, self.services)
        self.config.write_text(self.CONFIG.format(services=f"<servicedir>{self.services}</servicedir>\n"))
        self.process = subprocess.Popen(["dbus-daemon", f"--config-file={self.config}", "--nofork", "--print-address=1"],
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.address = self.process.stdout.readline().strip()

    def env(self):
        return {"DBUS_SESSION_BUS_ADDRESS": self.address}

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stdout.close()
        self.config.unlink(missing_ok=True)
        shutil.rmtree(self.services, ignore_errors=True)


class Keyring:
    """GNOME's keyring on a bus of the test's own, for `home`'s user: a Secret Service whose login
    keyring is made and unlocked with a password of the test's."""

    def __init__(self, bus, home):
        self.runtime = Path(tempfile.mkdtemp(prefix="tamsel-keyring-"))
        env = {**os.environ, **bus.env(), **home_env(home), "XDG_RUNTIME_DIR": str(self.runtime)}
        self.process = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--components=secrets", "--unlock"],
                                        stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        env=env)
        self.process.stdin.write(b"the test's own")
        self.process.stdin.close()
        wait_for(lambda: "true" in subprocess.run(
            ["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
             "--method", "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.secrets"],
            env=env, capture_output=True, text=True).stdout, what="the keyring")

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        shutil.rmtree(self.runtime, ignore_errors=True)


class NotificationServer:
    """tests/support/notification_server.py on a bus: records notifications and clicks the one titled `click`."""

    def __init__(self, bus, click=None):
        self.record = Path(tempfile.mkstemp(prefix="tamsel-notifications-", suffix=".jsonl")[1])
        args = ["/usr/bin/python3", str(SUPPORT / "notification_server.py"), "--record", str(self.record)]
        self.process = subprocess.Popen(args + (["--click", click] if click else []), env={**os.environ, **bus.env()},
                                        stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != "ready":
            raise RuntimeError("the notification server did not start")

    def shown(self):
        return [json.loads(line) for line in self.record.read_text().splitlines() if line]

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stdout.close()
        self.record.unlink(missing_ok=True)


def _xwd_to_rgb(data):
    header = struct.unpack(">25I", data[:100])
    header_size, width, height = header[0], header[4], header[5]
    depth, bits_per_pixel, bytes_per_line, ncolors = header[3], header[11], header[12], header[19]
    step = bits_per_pixel // 8
    if depth not in (24, 32) or step not in (3, 4):
        raise RuntimeError("screenshots need a TrueColor display of 24 bits")
    offset = header_size + ncolors * 12
    rows = []
    for y in range(height):
        line = data[offset + y * bytes_per_line: offset + y * bytes_per_line + width * step]
        row = bytearray(width * 3)
        row[0::3], row[1::3], row[2::3] = line[2::step], line[1::step], line[0::step]
        rows.append(bytes(row))
    return width, height, rows


def _png(width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def pixel(rows, x, y):
    return tuple(rows[y][3 * x: 3 * x + 3])


class DemoServer:
    """demo/serve.py on loopback, recording every request and page report."""

    def __init__(self, port=0, bind="127.0.0.1"):
        self.record = Path(tempfile.mkstemp(prefix="tamsel-requests-", suffix=".jsonl")[1])
        self.process = subprocess.Popen(
            [sys.executable, str(DEMO / "serve.py"), "--bind", bind, "--port", str(port), "--record", str(self.record)],
            stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("serving on "):
            raise RuntimeError("demo server did not start")
        self.url = line.split()[-1]

    def entries(self):
        if not self.record.exists():
            return []
        return [json.loads(line) for line in self.record.read_text().splitlines() if line]

    def paths(self):
        return [e["path"] for e in self.entries() if "path" in e]

    def reports(self, event=None, since=0):
        """What the pages reported, of `event` when given, from the `since`th record on."""
        return [e["report"] for e in self.entries()[since:]
                if "report" in e and (event is None or e["report"]["event"] == event)]

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stdout.close()
        self.record.unlink(missing_ok=True)


def sandbox_env():
    # The web process sandbox needs user namespaces; where a machine has none,
    # a test or the headless demo (never the program) turns the sandbox off.
    ok = shutil.which("bwrap") and subprocess.run(["bwrap", "--ro-bind", "/", "/", "true"],
                                                   capture_output=True).returncode == 0
    return {} if ok else {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1"}


def home_env(home):
    """A user of its own: home, settings, data, cache and downloads under `home`."""
    home = Path(home)
    (home / "Downloads").mkdir(parents=True, exist_ok=True)
    (home / ".config").mkdir(exist_ok=True)
    (home / ".config" / "user-dirs.dirs").write_text('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
    return {"HOME": str(home), "XDG_CONFIG_HOME": str(home / ".config"), "XDG_DATA_HOME": str(home / ".local/share"),
            "XDG_CACHE_HOME": str(home / ".cache")}


BROWSER = """#!/usr/bin/python3
import sys, urllib.error, urllib.parse, urllib.request
from gi.repository import Gio

class Stay(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args):
        return None

address = sys.argv[1]
for _ in range(10):
    with open("{log}", "a") as log:
        print(address, file=log)
    if urllib.parse.urlsplit(address).scheme not in ("http", "https"):
        Gio.AppInfo.launch_default_for_uri(address, None)
        break
    try:
        urllib.request.build_opener(Stay).open(address, timeout=30).read()
        break
    except urllib.error.HTTPError as answer:
        if answer.code not in (301, 302, 303, 307, 308):
            break
        address = urllib.parse.urljoin(address, answer.headers["Location"])
"""


class StandInHandler:
    """A desktop application, found through XDG_DATA_DIRS, that is the default for
    https and mailto addresses (and for files of `types`): it records what it is
    given, then lives `linger` seconds."""

    def __init__(self, linger=0, schemes=("https", "http", "mailto"), types=()):
        self.dir = Path(tempfile.mkdtemp(prefix="tamsel-handler-"))
        self.log = self.dir / "received.txt"
        applications = self.dir / "applications"
        applications.mkdir()
        script = self.dir / "handler"
        script.write_text(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{self.log}"\nsleep {linger}\n')
        script.chmod(0o755)
        types = [f"x-scheme-handler/{scheme}" for scheme in schemes] + list(types)
        (applications / "tamsel-test-handler.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Test handler\n"
            f"Exec={script} %u\nMimeType={';'.join(types)};\n")
        (applications / "mimeapps.list").write_text(
            "[Default Applications]\n" + "".join(f"{kind}=tamsel-test-handler.desktop\n" for kind in types))

    def env(self):
        return {"XDG_DATA_DIRS": f"{self.dir}:/usr/local/share:/usr/share"}

    def register_links(self, program, schemes=("tamsel",)):
        """`program` as the desktop's handler of links of `schemes`, as --install registers it."""
        applications = self.dir / "applications"
        types = [f"x-scheme-handler/{scheme}" for scheme in schemes]
        (applications / "tamsel-under-test.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Tamsel under test\n"
            f"Exec={program} %u\nMimeType={';'.join(types)};\n")
        with open(applications / "mimeapps.list", "a") as defaults:
            defaults.write("".join(f"{kind}=tamsel-under-test.desktop\n" for kind in types))

    def browse(self):
        """From now on the handler is a browser: it fetches what it is given and
        follows redirects; a link of another scheme it hands to the desktop."""
        script = self.dir / "handler"
        script.write_text(BROWSER.format(log=str(self.log)))
        script.chmod(0o755)

    def received(self):
        return self.log.read_text().splitlines() if self.log.exists() else []

    def close(self):
        shutil.rmtree(self.dir, ignore_errors=True)


class AccessibilityBus:
    """The accessibility bus on a test's session bus, as a desktop session starts it: what screen readers
    read. `tree(name)` is what they see of an application, as (role, name) pairs."""

    def __init__(self, bus, display):
        self.env = {**os.environ, **bus.env(), **display.env()}
        self.process = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env=self.env,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def tree(self, name):
        read = subprocess.run(["/usr/bin/python3", str(SUPPORT / "accessible_tree.py"), name], env=self.env,
                              capture_output=True, text=True, timeout=scaled(60))
        return [(node["role"], node["name"]) for node in json.loads(read.stdout or "[]")]

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)


ORDINARY_USER = 65534  # nobody


def as_user(command, uid=ORDINARY_USER, umask=None):
    """The command as the user `uid` (when the tests run as root), under `umask` when given."""
    if umask is not None:
        command = ["/bin/sh", "-c", f'umask {umask} && exec "$@"', "sh", *command]
    if os.getuid() != 0:
        return command
    return ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", "--", *command]


class Program:
    """The real program on the test display, as a user of its own (a fresh home
    unless `home` is given) without a session bus unless `env` names one. With
    `umask`, as an ordinary user (nobody, when the tests run as root) under that umask."""

    def __init__(self, display, executable=None, args=(), env=None, drop_env=(), home=None, umask=None):
        full_env = {k: v for k, v in os.environ.items() if k not in drop_env and k != "TAMSEL_APP_URL"}
        self.own_home = None if home else tempfile.mkdtemp(prefix="tamsel-home-")
        full_env.update(home_env(home or self.own_home))
        if umask is not None and os.getuid() == 0:
            subprocess.run(["chown", "-R", f"{ORDINARY_USER}:{ORDINARY_USER}", str(home or self.own_home)], check=True)
            os.chmod(home or self.own_home, 0o755)
        full_env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent"
        # No screen reader listens, unless a test starts one and says so.
        full_env["GTK_A11Y"] = "none"
        full_env.update(display.env())
        full_env.update(sandbox_env())
        full_env.update(env or {})
        self.display = display
        self.command = [executable or program(), *args]
        if umask is not None:
            self.command = as_user(self.command, umask=umask)
        self.env = full_env
        self.start()

    def start(self):
        self.stderr_file = tempfile.TemporaryFile()
        self.process = subprocess.Popen(self.command, env=self.env, stdout=subprocess.DEVNULL,
                                        stderr=self.stderr_file, start_new_session=True)

    def wait_window(self, title=APP_TITLE, timeout=30):
        retried = False

        def found():
            nonlocal retried
            if self.process.poll() is not None:
                # Seen once in many runs on a loaded machine: the X server did not
                # take the connection. That is the display's fault, not the program's.
                if not retried and "failed to initialise GTK" in self.stderr():
                    print(f"the program could not reach the X server; starting it again. X server: "
                          f"{self.display.messages()}", file=sys.stderr)
                    retried = True
                    self.stderr_file.close()
                    self.start()
                    return None
                raise AssertionError(f"program ended with {self.process.returncode}: {self.stderr()}\n"
                                     f"X server: {self.display.messages()}")
            windows = self.display.top_level_windows(title)
            return windows[0] if windows else None
        window = wait_for(found, timeout, what="the main window")
        self.display.focus(window)
        return window

    def wait(self, timeout=20):
        return self.process.wait(timeout=scaled(timeout))

    def wait_updater_idle(self):
        """Waits until no update round runs: its thread, named for it, has ended."""
        def threads():
            names = []
            for task in Path(f"/proc/{self.process.pid}/task").glob("*/comm"):
                try:
                    names.append(task.read_text().strip())
                except OSError:
                    pass  # the thread ended while we looked
            return names
        wait_for(lambda: threads() and "tamsel-update" not in threads(), timeout=60, what="the update round to end")

    def web_processes(self):
        """The pids of the page's processes that the program started."""
        parents = {}
        for entry in Path("/proc").iterdir():
            try:
                stat = (entry / "stat").read_text()
                parents[int(entry.name)] = int(stat[stat.rindex(")") + 2:].split()[1])
            except (ValueError, OSError):
                continue

        def descends(pid):
            while pid > 1:
                pid = parents.get(pid, 0)
                if pid == self.process.pid:
                    return True
            return False
        found = []
        for pid in parents:
            try:
                named = b"WebKitWebProcess" in (Path("/proc") / str(pid) / "cmdline").read_bytes()
            except OSError:
                continue
            if named and descends(pid):
                found.append(pid)
        return found

    def stderr(self):
        self.stderr_file.seek(0)
        return self.stderr_file.read().decode(errors="replace")

    def close(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait(timeout=10)
        self.stderr_file.close()
        if self.own_home:
            shutil.rmtree(self.own_home, ignore_errors=True)


def make_certificates(directory):
    """A test certificate authority and a server certificate for 127.0.0.1."""
    subprocess.run([str(SUPPORT / "make_certificates.sh"), str(directory)], check=True)
    return Path(directory)


class ScriptedServer:
    """tests/support/scripted_server.py: answers as `script` says, records requests."""

    def __init__(self, certificates=None, port=0):
        self.dir = Path(tempfile.mkdtemp(prefix="tamsel-server-"))
        self.script({})
        args = [sys.executable, str(SUPPORT / "scripted_server.py"), "--script", str(self.dir / "script.json"),
                "--record", str(self.dir / "record.jsonl"), "--port", str(port)]
        if certificates:
            args += ["--cert", str(certificates / "server.pem"), "--key", str(certificates / "server.key")]
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        if not line.startswith("listening on "):
            raise RuntimeError("scripted server did not start")
        self.port = int(line.split()[-1])
        self.base = f"{'https' if certificates else 'http'}://127.0.0.1:{self.port}"

    def script(self, answers):
        (self.dir / "script.json").write_text(json.dumps(answers))

    def requests(self):
        record = self.dir / "record.jsonl"
        if not record.exists():
            return []
        return [json.loads(line) for line in record.read_text().splitlines() if line]

    def paths(self):
        return [request["path"] for request in self.requests()]

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.process.stdout.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class DisplayTestCase(unittest.TestCase):
    """Tests that share one private X display."""

    @classmethod
    def setUpClass(cls):
        cls.display = Display()

    @classmethod
    def tearDownClass(cls):
        cls.display.close()


class DemoTestCase(DisplayTestCase):
    """The real program on the demo web app, used as a person would: clicks on
    the page's elements, keys, and what the page and its server report."""

    def setUp(self):
        self.server = DemoServer()
        self.addCleanup(self.server.close)
        self.handler = StandInHandler()
        self.addCleanup(self.handler.close)

    def start(self, path="", env=None, home=None, handler=None):
        env = {"TAMSEL_APP_URL": self.server.url + path, **(handler or self.handler).env(), **(env or {})}
        since = self.mark()
        app = Program(self.display, env=env, home=home)
        self.addCleanup(app.close)
        self.window = app.wait_window()
        wait_for(lambda: self.server.reports("painted", since=since), what="the page on screen")
        return app

    def shown(self):
        return [r["path"] for r in self.server.reports("pageshow")]

    def wait_page_on_screen(self):
        """Waits for the page shown last to have painted: before that, it may miss a click or a key."""
        def on_screen():
            events = [r["event"] for r in self.server.reports()]
            return "pageshow" in events and "painted" in events[len(events) - events[::-1].index("pageshow"):]
        wait_for(on_screen, what="the page on screen")

    def click_element(self, element_id):
        """Clicks an element at the position its page last reported, in the window wherever it is,
        once the page is on screen."""
        self.wait_page_on_screen()
        layout = wait_for(lambda: [r for r in self.server.reports("layout") if r["id"] == element_id],
                          what=f"the position of #{element_id}")[-1]
        # The menu bar, and bars that open above the page, sit above it: its height now, reported afresh
        # after a bar may have come or gone, says where it starts.
        inner_height = self.viewport_after(lambda: None)[1]
        x, y, width, height = self.display.placement(self.window)
        viewport_top = y + height - inner_height
        self.display.click(x + int(float(layout["x"]) + float(layout["width"]) / 2),
                           viewport_top + int(float(layout["y"]) + float(layout["height"]) / 2))

    def viewport_after(self, action):
        """Does `action`, then waits for the page to report its size afresh, and yields it."""
        since = len(self.server.entries())
        action()
        report = wait_for(lambda: self.server.reports("viewport", since=since), what="the page's size")[0]
        return int(report["width"]), int(report["height"])

    def mark(self):
        """Where the server's record now ends: reports from there on came after what the test does next."""
        return len(self.server.entries())

    def wait_page_size(self, fits, what, since):
        """Waits for the page to report a size (width, height) for which `fits` holds, from the `since`th
        record on, so that a report from before an action, or from a program that has ended, never counts."""
        sizes = lambda: ((int(r["width"]), int(r["height"])) for r in self.server.reports("viewport", since=since))  # noqa: E731
        wait_for(lambda: any(fits(size) for size in sizes()), what=what)

    def set_keep_keys(self, checked):
        """Lets the page keep Ctrl+R and Alt+Left, or not, and waits until it says so."""
        def said():  # what this page, since it was shown, said last
            events = [r for r in self.server.reports() if r["event"] in ("pageshow", "keep-keys")]
            return events[-1]["checked"] == "true" if events and events[-1]["event"] == "keep-keys" else False
        if said() != checked:
            self.click_element("keep-reload")
            wait_for(lambda: said() == checked, what="the page's keys setting")

    def focus_field(self, name):
        """Clicks the field until the page reports it has the focus."""
        def focused():
            count = len(self.server.reports("focus"))
            self.click_element(name)
            return wait_for(lambda: any(r["name"] == name for r in self.server.reports("focus")[count:]),
                            timeout=3, what=f"#{name} to have the focus", raise_on_timeout=False)
        wait_for(focused, timeout=20, interval=0.5, what=f"#{name} to have the focus")
