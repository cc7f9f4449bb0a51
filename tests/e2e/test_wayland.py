"""The window on Wayland, where most Linux desktops now start: a headless sway
as the compositor, the same program, the same demo. Start and load, the menu
from the keyboard, reload, find, the saved size, a second launch, and a small
screen with a panel."""
import json
import shutil
import tempfile
import unittest
from pathlib import Path

from harness import (ARTIFACTS, ROOT, DemoServer, Program, SessionBus, StandInHandler, WaylandDisplay, program,
                     wait_for)

IDENTIFIER = json.loads((ROOT / "tamsel.conf.json").read_text())["identifier"]


@unittest.skipUnless(shutil.which("sway") and shutil.which("wtype") and shutil.which("grim"),
                     "needs sway, wtype and grim")
class Wayland(unittest.TestCase):
    size = "1920x1080"
    panel = False

    @classmethod
    def setUpClass(cls):
        cls.display = WaylandDisplay(cls.size, panel=cls.panel)

    @classmethod
    def tearDownClass(cls):
        cls.display.close()

    def setUp(self):
        self.server = DemoServer()
        self.addCleanup(self.server.close)
        self.handler = StandInHandler()
        self.addCleanup(self.handler.close)
        self.home = Path(tempfile.mkdtemp(prefix="tamsel-home-"))
        self.addCleanup(shutil.rmtree, self.home, ignore_errors=True)

    def start(self, env=None, args=()):
        """The program, on the demo, until its page is on screen; yields it and its window."""
        painted = len(self.server.reports("painted"))
        app = Program(self.display, args=args, home=self.home,
                      env={"TAMSEL_APP_URL": self.server.url, **self.handler.env(), **(env or {})})
        self.addCleanup(app.close)
        window = wait_for(lambda: [w["id"] for w in self.display.windows() if w["app_id"] == IDENTIFIER],
                          timeout=30, what="the window")[0]
        wait_for(lambda: len(self.server.reports("painted")) > painted, what="the page on screen")
        self.display.wait_active(window)
        return app, window

    def page_size(self, since):
        reports = self.server.reports("viewport", since=since)
        return (int(reports[-1]["width"]), int(reports[-1]["height"])) if reports else None


class OnWayland(Wayland):
    def test_the_window_loads_and_answers_its_keys(self):
        app, window = self.start()
        self.display.screenshot(ARTIFACTS / "wayland-window.png", window=window)
        self.assertEqual(self.display.window(window)["name"], "Tamsel demo \u2014 Tamsel")

        requests = self.server.paths().count("/")
        self.display.keys("ctrl+r")
        wait_for(lambda: self.server.paths().count("/") == requests + 1, what="the reload")

        # Find takes room above the page, and gives it back.
        full = self.page_size(0)
        since = len(self.server.entries())
        self.display.keys("ctrl+f")
        self.display.type("Tamsel")
        wait_for(lambda: (self.page_size(since) or full)[1] < full[1], what="the find bar")
        self.display.screenshot(ARTIFACTS / "wayland-find.png", window=window)
        since = len(self.server.entries())
        self.display.keys("Escape")
        wait_for(lambda: self.page_size(since) == full, what="the find bar to close")

        # The menu from the keyboard: F10 opens it, Return takes its first item, About.
        self.display.keys("F10", "Return")
        about = wait_for(lambda: self.display.top_level_windows("About Tamsel"), what="the About dialog")[0]
        self.display.wait_active(about)
        self.display.keys("ctrl+w")
        wait_for(lambda: not self.display.top_level_windows("About Tamsel"), what="the dialog to close")
        self.display.keys("ctrl+q")
        self.assertEqual(app.wait(), 0)

    def test_the_size_is_kept_without_a_place(self):
        app, window = self.start()
        self.display.swaymsg(f"[con_id={window}]", "resize", "set", "1200", "800")
        wait_for(lambda: self.display.window(window)["rect"]["width"] == 1200, what="the new size")
        self.display.keys("ctrl+q")
        self.assertEqual(app.wait(), 0)
        saved = json.loads((self.home / ".local/share" / IDENTIFIER / "window-state.json").read_text())["data"]
        self.assertEqual((saved["width"], saved["height"], "frame" in saved), (1200, 800, False))
        app, window = self.start()
        rect = self.display.window(window)["rect"]
        self.assertEqual((rect["width"], rect["height"]), (1200, 800))

    def test_a_second_launch_from_a_launcher_brings_the_window_forward(self):
        bus = SessionBus()
        self.addCleanup(bus.close)
        first, window = self.start(env={**bus.env(), "TAMSEL_LOG": "debug"})
        # A launcher takes the keyboard, as the desktop's own would.
        launcher = Program(self.display, executable="/usr/bin/python3", args=["-c", LAUNCHER, program()],
                           env={"TAMSEL_APP_URL": self.server.url, **bus.env()}, home=self.home)
        self.addCleanup(launcher.close)
        wait_for(lambda: [w for w in self.display.windows() if w["app_id"] == "other.launcher" and w["focused"]],
                 what="the launcher with the keyboard")

        # Without a token the window is only asked for, and the second launch does not claim more.
        second = Program(self.display, env={"TAMSEL_APP_URL": self.server.url, **bus.env()}, home=self.home)
        self.addCleanup(second.close)
        self.assertEqual(second.wait(), 0)
        self.assertIn("the desktop may only mark it as asking for attention", second.stderr())
        wait_for(lambda: "a later launch asked for the window\n" in first.stderr(), what="the first to hear of it")

        # A key in the launcher starts the program with the compositor's token: its window comes forward.
        self.display.keys("Return")
        wait_for(lambda: "a later launch asked for the window, with its activation token" in first.stderr(),
                 what="the token, handed over")
        self.display.wait_active(window)


class OnASmallScreenWithAPanel(Wayland):
    size = "1366x768"
    panel = True

    def test_the_first_window_fits_above_the_panel(self):
        app, window = self.start()
        rect = self.display.window(window)["rect"]
        usable = self.display.output()["rect"]
        self.display.screenshot(ARTIFACTS / "wayland-small-screen.png")
        self.assertLessEqual(rect["y"] + rect["height"], usable["height"] - 40, rect)
        self.assertLessEqual(rect["x"] + rect["width"], usable["width"], rect)


# A launcher: a window that takes the keyboard, and on Return starts the
# program it is given as a desktop's launcher does, with a launch context
# through which the compositor gives the new process an activation token.
LAUNCHER = """
import sys
import gi
gi.require_version("Gdk", "4.0")
gi.require_version("Gtk", "4.0")
from gi.repository import Gdk, Gio, Gtk

def activate(app):
    window = Gtk.ApplicationWindow(application=app, title="Launcher")
    keys = Gtk.EventControllerKey()
    def pressed(controller, keyval, keycode, state):
        if keyval == Gdk.KEY_Return:
            info = Gio.AppInfo.create_from_commandline(sys.argv[1], "Tamsel", Gio.AppInfoCreateFlags.SUPPORTS_STARTUP_NOTIFICATION)
            info.launch([], window.get_display().get_app_launch_context())
        return False
    keys.connect("key-pressed", pressed)
    window.add_controller(keys)
    window.present()

app = Gtk.Application(application_id="other.launcher")
app.connect("activate", activate)
app.run([])
"""

if __name__ == "__main__":
    unittest.main()
