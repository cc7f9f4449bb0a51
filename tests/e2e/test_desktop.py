"""A new user's first minutes: the program installed as a desktop
application, started from its entry, removed again; and one instance."""
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from harness import ARTIFACTS, ROOT, DemoTestCase, Program, home_env, sandbox_env, wait_for

BUILD = Path(os.environ.get("TAMSEL_BUILD_DIR", ROOT / "build"))


def snapshot(root):
    return sorted(str(p.relative_to(root)) for p in Path(root).rglob("*"))


class Desktop(DemoTestCase):
    def test_installed_like_a_desktop_application(self):
        home = Path(tempfile.mkdtemp(prefix="tamsel-user-"))
        self.addCleanup(shutil.rmtree, home, True)
        env = {**os.environ, **home_env(home)}
        identifier = json.loads((BUILD / "desktop.json").read_text())["identifier"]
        web_data = {f".local/share/{identifier}", f".cache/{identifier}"}
        kept = web_data | {".local", ".local/share", ".cache"}  # the web data and where it lives
        before = snapshot(home)

        subprocess.run([str(ROOT / "scripts" / "install"), "--build-dir", str(BUILD)], env=env, check=True,
                       capture_output=True)
        entry = home / ".local/share/applications" / f"{identifier}.desktop"
        metainfo = home / ".local/share/metainfo" / f"{identifier}.metainfo.xml"
        for size in (32, 128, 256):
            self.assertTrue((home / f".local/share/icons/hicolor/{size}x{size}/apps/{identifier}.png").is_file())
        self.assertIn(f"Exec={home}/.local/opt/tamsel/tamsel_desktop\n", entry.read_text())
        for check in (["desktop-file-validate", str(entry)], ["appstreamcli", "validate", "--no-net", str(metainfo)]):
            result = subprocess.run(check, capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

        # Started as the desktop starts it, from its entry. The graphics
        # stack's shader cache and GLib's settings store, which every GTK
        # program shares, stay out of the home.
        launch_env = {**env, **self.display.env(), **sandbox_env(), **self.handler.env(),
                      "TAMSEL_APP_URL": self.server.url, "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent",
                      "MESA_SHADER_CACHE_DISABLE": "true", "GSETTINGS_BACKEND": "memory"}
        subprocess.run(["gio", "launch", str(entry)], env=launch_env, check=True)
        window = wait_for(lambda: self.display.top_level_windows("Tamsel"), timeout=30, what="the window")[0]
        wait_for(lambda: self.server.reports("pageshow"), what="the demo page")
        time.sleep(1)
        self.display.screenshot(ARTIFACTS / "started-from-its-entry.png", window=window)
        self.display.focus(window)
        self.display.keys("ctrl+q")
        wait_for(lambda: not self.display.top_level_windows("Tamsel"), what="the program to end")

        subprocess.run([str(ROOT / "scripts" / "uninstall")], env=env, check=True, capture_output=True)
        after = [p for p in snapshot(home) if p not in kept and not any(p.startswith(d + "/") for d in web_data)]
        self.assertEqual(after, before)
        self.assertTrue((home / ".local/share" / identifier).is_dir(), "the web data stays")
        subprocess.run([str(ROOT / "scripts" / "uninstall"), "--purge"], env=env, check=True, capture_output=True)
        self.assertEqual(snapshot(home), before)

    def test_a_second_launch_brings_the_first_to_the_front(self):
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"], stdout=subprocess.PIPE,
                               stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(bus.wait)
        self.addCleanup(bus.terminate)
        on_bus = {"DBUS_SESSION_BUS_ADDRESS": bus.stdout.readline().strip()}
        first = self.start(env=on_bus)

        started = time.monotonic()
        second = Program(self.display, env={"TAMSEL_APP_URL": self.server.url + "app", **on_bus})
        self.addCleanup(second.close)
        self.assertEqual(second.wait(timeout=10), 0)
        self.assertLess(time.monotonic() - started, 1.5)
        self.assertIn("TAMSEL_APP_URL was ignored", second.stderr())
        time.sleep(1)
        self.assertEqual(self.display.shown_windows(), [self.window], "the first window is the only one")
        self.assertNotIn("/app", self.server.paths())
        self.assertIsNone(first.process.poll())


if __name__ == "__main__":
    unittest.main()
