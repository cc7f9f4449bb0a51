"""The menu's shortcuts, new-window requests, editing keys and the absence of a page bridge."""
import os
import shutil
import stat
import tempfile
import time
import unittest
from pathlib import Path

from harness import ARTIFACTS, DemoServer, DisplayTestCase, Program, wait_for


class MenuAndWindows(DisplayTestCase):
    def setUp(self):
        self.server = DemoServer()
        self.addCleanup(self.server.close)
        # A stand-in for xdg-open, first on PATH, that records what it is given.
        self.bin = Path(tempfile.mkdtemp(prefix="tamsel-bin-"))
        self.addCleanup(shutil.rmtree, self.bin, True)
        self.opened = self.bin / "opened.txt"
        opener = self.bin / "xdg-open"
        opener.write_text(f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{self.opened}"\n')
        opener.chmod(opener.stat().st_mode | stat.S_IEXEC)

    def start(self, path=""):
        env = {"TAMSEL_APP_URL": self.server.url + path, "PATH": f"{self.bin}:{os.environ['PATH']}"}
        app = Program(self.display, env=env)
        self.addCleanup(app.close)
        self.window = app.wait_window()
        wait_for(lambda: self.server.reports("pageshow"), what="the first page")
        return app

    def shown(self):
        return [r["path"] for r in self.server.reports("pageshow")]

    def handed_over(self):
        return self.opened.read_text().splitlines() if self.opened.exists() else []

    def click_element(self, element_id):
        """Clicks an element at the position its page reported."""
        layout = wait_for(lambda: [r for r in self.server.reports("layout") if r["id"] == element_id],
                          what=f"the position of #{element_id}")[-1]
        width, height = self.display.geometry(self.window)
        viewport_top = height - int(layout["innerHeight"])  # the menu bar sits above the page
        self.display.click(int(float(layout["x"])) + 5, viewport_top + int(float(layout["y"])) + 5)

    def test_shortcuts_navigate_the_main_window(self):
        app = self.start()
        self.display.click(127, 9)  # the View menu, for a look at it
        popup = wait_for(lambda: [w for w in self.display.top_level_windows("Tamsel") if w != self.window],
                         what="the View menu")[0]
        time.sleep(0.5)
        self.display.screenshot(ARTIFACTS / "view-menu.png", window=popup)
        self.display.keys("Escape")
        self.display.keys("ctrl+comma")
        wait_for(lambda: self.shown()[-1:] == ["/user-settings"], what="Settings")
        self.display.keys("ctrl+shift+h")
        wait_for(lambda: self.shown()[-1:] == ["/app"], what="Projects")
        self.display.keys("ctrl+bracketleft")
        wait_for(lambda: self.shown()[-1:] == ["/user-settings"], what="Back")
        self.display.keys("ctrl+bracketright")
        wait_for(lambda: self.shown()[-1:] == ["/app"], what="Forward")
        requests_for_app = self.server.paths().count("/app")
        self.display.keys("ctrl+r")
        wait_for(lambda: self.server.paths().count("/app") == requests_for_app + 1, what="Reload")
        self.display.keys("ctrl+q")
        self.assertEqual(app.wait(), 0)

    def test_paths_replace_the_base_address_path_and_query(self):
        self.start("user-settings?tab=profile#top")
        self.assertIn("/user-settings?tab=profile", self.server.paths())
        self.display.keys("ctrl+shift+h")
        wait_for(lambda: "/app" in self.server.paths(), what="Projects")
        self.display.keys("ctrl+comma")
        wait_for(lambda: self.server.paths().count("/user-settings") == 1, what="Settings without the query")

    def test_new_window_requests_go_to_the_system_and_never_open_a_window(self):
        app = self.start()
        for button in ["open-https", "open-mailto", "open-tel", "open-blank"]:
            self.click_element(button)
            target = self.expected_target(button)
            wait_for(lambda: target in [r["target"] for r in self.server.reports("window-open")],
                     what=f"{button} to run")
        self.click_element("link-https")
        self.click_element("link-tel")
        self.click_element("link-mailto")
        wait_for(lambda: len(self.handed_over()) == 4, what="four addresses handed over")
        time.sleep(1)
        self.assertEqual(self.handed_over(), ["https://example.com/", "mailto:hello@tamsel.example",
                                              "https://tamsel.example/docs", "mailto:hello@tamsel.example"])
        self.assertTrue(all(r["returned"] == "null" for r in self.server.reports("window-open")))
        self.assertEqual(len(self.display.top_level_windows("Tamsel")), 1)
        mapped = self.display.xdotool("search", "--onlyvisible", "--pid", str(app.process.pid), check=False)
        self.assertEqual(len(mapped.split()), 1)
        self.display.screenshot(ARTIFACTS / "new-windows.png")

    @staticmethod
    def expected_target(button):
        return {"open-https": "HTTPS://Example.COM", "open-mailto": "mailto:hello@tamsel.example",
                "open-tel": "tel:+15550100", "open-blank": "about:blank"}[button]

    def focus_field(self, name):
        """Clicks the field until the page reports it has the focus."""
        def focused():
            self.click_element(name)
            return wait_for(lambda: any(r["name"] == name for r in self.server.reports("focus")),
                            timeout=3, what=f"#{name} to have the focus", raise_on_timeout=False)
        wait_for(focused, timeout=20, interval=0.5, what=f"#{name} to have the focus")

    def test_copy_and_paste_between_fields(self):
        self.start()
        self.focus_field("first")
        self.display.type("hello tamsel")
        wait_for(lambda: any(r["value"] == "hello tamsel" for r in self.server.reports("field")), what="typing")
        self.display.keys("ctrl+a", "ctrl+c")
        self.focus_field("second")
        self.display.keys("ctrl+v")
        wait_for(lambda: any(r["name"] == "second" and r["value"] == "hello tamsel"
                             for r in self.server.reports("field")), what="the pasted text")

    def test_close_window_ends_the_program(self):
        app = self.start()
        self.display.keys("ctrl+w")
        self.assertEqual(app.wait(), 0)

    def test_pages_find_no_bridge_to_native_code(self):
        self.start()
        bridge = wait_for(lambda: self.server.reports("bridge"), what="the bridge report")[0]
        self.assertEqual(bridge["messageHandlers"], "none")
        self.assertEqual(bridge["ipc"], "undefined")
        self.assertEqual(bridge["external"], "undefined")


if __name__ == "__main__":
    unittest.main()
