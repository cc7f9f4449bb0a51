"""The window keeps what the user made: downloads, leaving, logins, keys and
links, tried as a person would on the demo web app."""
import json
import os
import stat
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from harness import (APP_TITLE, ARTIFACTS, ROOT, AccessibilityBus, DemoTestCase, Program, SessionBus, StandInHandler,
                     as_user, home_env, wait_for)

IDENTIFIER = json.loads((ROOT / "tamsel.conf.json").read_text())["identifier"]

REPORT = "date,visits\n2026-12-01,31\n2026-12-02,44\n"  # what demo/serve.py sends as report.csv


class Window(DemoTestCase):
    def setUp(self):
        super().setUp()
        self.home = Path(tempfile.mkdtemp(prefix="tamsel-user-"))
        self.addCleanup(lambda: subprocess.run(["rm", "-rf", str(self.home)]))
        home_env(self.home)
        self.downloads = self.home / "Downloads"

    def folder(self):
        return {p.name: p.read_text() for p in self.downloads.iterdir()}

    def save_dialog(self):
        return wait_for(lambda: self.display.top_level_windows("Save File"), what="the save dialog")[0]

    def test_downloads_go_where_the_user_says_and_never_destroy_a_file(self):
        (self.downloads / "report.csv").write_text("the user's own report\n")
        app = self.start(home=self.home, env={"TAMSEL_LOG": "debug"})
        page_height = lambda: int(self.server.reports("viewport")[-1]["height"])
        full_height = page_height()

        self.click_element("download-report")
        dialog = self.save_dialog()
        self.display.wait_ready(dialog, ARTIFACTS / "save-dialog.png")
        self.display.keys("ctrl+a")
        self.display.type("report-copy.csv")
        self.display.keys("Return")
        wait_for(lambda: self.folder().get("report-copy.csv") == REPORT, what="the download under another name")
        self.assertEqual(self.folder(), {"report.csv": "the user's own report\n", "report-copy.csv": REPORT})
        # Without a notification service, the window says how it went.
        wait_for(lambda: "download: report-copy.csv downloaded (shown in the window)" in app.stderr(),
                 what="the download's outcome")
        wait_for(lambda: page_height() < full_height, what="the outcome above the page")

        before = self.folder()
        self.click_element("download-report")
        self.display.wait_ready(self.save_dialog())
        self.display.keys("Escape")
        wait_for(lambda: "download: not saved, as the dialog was cancelled" in app.stderr(), what="the dialog to go")
        self.assertEqual(self.folder(), before, "Cancel leaves the folder as it was")

        # The server sends a part, stalls, then breaks off; the window works meanwhile.
        since = self.mark()
        with_outcome = self.viewport_after(lambda: None)[1]
        self.click_element("download-broken")
        self.display.wait_ready(self.save_dialog())
        self.display.keys("Return")
        wait_for(lambda: any(name.endswith(".part") for name in os.listdir(self.downloads)), what="the partial file")
        self.wait_page_size(lambda size: size[1] < with_outcome, "the download's progress", since)
        self.display.screenshot(ARTIFACTS / "download-progress.png", window=self.window)
        self.display.keys("ctrl+comma")
        wait_for(lambda: self.shown()[-1:] == ["/user-settings"], what="Settings during the download")
        wait_for(lambda: self.folder() == before, timeout=30, what="the partial file to go")
        wait_for(lambda: "download: broken.bin could not be downloaded (shown in the window)" in app.stderr(),
                 what="why it failed")
        self.display.screenshot(ARTIFACTS / "download-failed.png", window=self.window)

    def test_leaving_asks_the_page_first_and_neither_enter_nor_escape_loses_work(self):
        app = self.start()
        self.focus_field("notes")
        self.display.type("abc")
        wait_for(lambda: [r for r in self.server.reports("notes") if r["text"] == "abc"], what="the notes")
        ways = {"Quit": lambda: self.display.keys("ctrl+q"), "Close Window": lambda: self.display.keys("ctrl+w"),
                "close button": lambda: self.display.request_close(self.window)}
        question = lambda: self.display.top_level_windows("Leave Page\\?")  # noqa: E731
        for way, leave in ways.items():
            for answer in ("Escape", "Return"):
                with self.subTest(way=way, answer=answer):
                    leave()
                    dialog = wait_for(question, what="the question")[0]
                    self.display.screenshot(ARTIFACTS / "leave-prompt.png", window=dialog)
                    self.display.keys(answer)  # both stay on the page
                    wait_for(lambda: not question(), what="the answer")
                    self.assertIsNone(app.process.poll(), "staying keeps the program running")
        self.assertEqual(self.shown(), ["/"], "the page stays as it was")
        self.assertEqual(self.server.reports("notes")[-1]["text"], "abc")
        self.display.keys("ctrl+q")
        wait_for(question, what="the question")
        self.display.keys("alt+l")  # Leave Page
        self.assertEqual(app.wait(), 0)

    @unittest.skipUnless(os.getuid() == 0, "needs root: the program runs as one ordinary user, read by another")
    def test_logins_are_the_users_alone_whatever_the_umask(self):
        for umask in ("022", "000"):
            with self.subTest(umask=umask):
                home = Path(tempfile.mkdtemp(prefix="tamsel-user-"))
                self.addCleanup(lambda: subprocess.run(["rm", "-rf", str(home)]))
                app = Program(self.display, home=home, umask=umask,
                              env={"TAMSEL_APP_URL": self.server.url, **self.handler.env(),
                                   "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1"})
                self.addCleanup(app.close)
                self.window = app.wait_window()
                wait_for(lambda: self.server.reports("pageshow"), what="the page")
                shown = len(self.shown())
                self.click_element("sign-in")
                wait_for(lambda: len(self.shown()) > shown, what="the page after signing in")
                self.display.keys("ctrl+q")
                self.assertEqual(app.wait(), 0)
                data, cache = home / ".local/share" / IDENTIFIER, home / ".cache" / IDENTIFIER
                self.assertTrue((data / "cookies.sqlite").exists())
                for directory in (data, cache):
                    self.assertEqual(stat.S_IMODE(directory.stat().st_mode), 0o700, directory)
                another = as_user(["cat", str(data / "cookies.sqlite")], uid=65533)
                refused = subprocess.run(another, capture_output=True, text=True)
                self.assertNotEqual(refused.returncode, 0, "another user read the logins")
                listing = subprocess.run(as_user(["ls", str(data), str(cache)], uid=65533), capture_output=True)
                self.assertNotEqual(listing.returncode, 0, "another user listed the storage")

    def test_keys_reach_the_page_first(self):
        self.start()
        self.focus_field("notes")
        self.display.type("abc")
        wait_for(lambda: [r for r in self.server.reports("notes") if r["text"] == "abc"], what="the notes")
        self.display.keys("ctrl+z", "ctrl+shift+z")
        self.display.type("d")  # after them: anything they did more shows before it
        wait_for(lambda: self.server.reports("notes")[-1]["text"] == "abcd", what="undo, redo and a key")
        # One step of the page's own undo stack each, nothing else.
        self.assertEqual([r["text"] for r in self.server.reports("notes")], ["a", "ab", "abc", "ab", "abc", "abcd"])
        self.click_element("save-notes")  # or the reload below would ask before leaving them

        for kept in [True, False]:
            with self.subTest(page_keeps_ctrl_r=kept):
                self.set_keep_keys(kept)
                self.focus_field("notes")
                requests = self.server.paths().count("/")
                kept_before = len(self.server.reports("key"))
                self.display.keys("ctrl+r")
                if kept:
                    wait_for(lambda: len(self.server.reports("key")) > kept_before, what="the page to take Ctrl+R")
                    self.display.type("e")  # the same page takes the next key: it was not reloaded
                    wait_for(lambda: self.server.reports("notes")[-1]["text"].endswith("e"), what="the next key")
                    self.click_element("save-notes")
                    self.assertEqual(self.server.paths().count("/"), requests, "not reloaded")
                else:
                    wait_for(lambda: self.server.paths().count("/") == requests + 1, what="Reload")

    def test_history_by_alt_and_the_arrows_and_by_the_mouses_buttons_the_page_first(self):
        self.start()
        self.display.keys("ctrl+shift+h")
        wait_for(lambda: self.shown() == ["/", "/app"], what="Projects")
        self.set_keep_keys(True)
        kept = len(self.server.reports("key"))
        self.display.keys("alt+Left")
        wait_for(lambda: len(self.server.reports("key")) > kept, what="the page to take Alt+Left")
        self.assertEqual(self.server.reports("key")[-1]["kept"], "alt+left")
        self.set_keep_keys(False)
        x, y, width, height = self.display.placement(self.window)
        for step, page in [("alt+Left", "/"), ("alt+Right", "/app"), ("button 8", "/"), ("button 9", "/app")]:
            with self.subTest(step):
                self.wait_page_on_screen()
                shown = len(self.shown())
                if step.startswith("button"):
                    self.display.click(x + width // 2, y + height // 2, button=int(step.split()[1]))
                else:
                    self.display.keys(step)
                wait_for(lambda: self.shown()[shown:] == [page], what=page)
        self.assertEqual(self.shown().count("/app"), 3, "kept by the page, Alt+Left went nowhere")

    def test_handing_over_never_freezes_the_window(self):
        slow = StandInHandler(linger=20)
        self.addCleanup(slow.close)
        self.start(handler=slow)
        self.click_element("open-https")
        wait_for(lambda: slow.received() == ["https://example.com/"], what="the handler to start")
        started = time.monotonic()
        requests = self.server.paths().count("/")
        self.display.keys("ctrl+r")
        wait_for(lambda: self.server.paths().count("/") == requests + 1, what="Reload while the handler runs")
        self.assertLess(time.monotonic() - started, 10)

    def test_links_to_other_programs_keep_the_page(self):
        self.start()
        # The last mail link comes after the others: were they handed over, they would show before it.
        for link in ["plain-mailto", "plain-tel", "plain-custom", "plain-mailto"]:
            self.click_element(link)
        wait_for(lambda: len(self.handler.received()) == 2, what="the mail program, twice")
        self.assertEqual(self.handler.received(), ["mailto:team@tamsel.example"] * 2)
        self.assertEqual(self.shown(), ["/"])
        self.display.drawn_screenshot(ARTIFACTS / "links-keep-the-page.png", window=self.window)

    def test_hand_off_failures_reach_the_diagnostics_only(self):
        no_mail = StandInHandler(schemes=("https",))
        self.addCleanup(no_mail.close)
        app = self.start(handler=no_mail, env={"TAMSEL_LOG": "error"})
        self.click_element("plain-mailto")
        wait_for(lambda: "cannot hand mailto:team@tamsel.example to its default application" in app.stderr(),
                 what="the diagnostic")
        self.assertEqual(self.shown(), ["/"])
        self.assertEqual(self.display.shown_windows(), [self.window], "nothing is shown to the user")

    def test_blank_window_then_its_address(self):
        self.start()
        self.click_element("open-later")
        wait_for(lambda: self.server.reports("window-closed"), what="the blank window to go")
        wait_for(lambda: self.handler.received(), what="its address, handed over")
        self.assertEqual(self.handler.received(), ["https://example.com/x"])
        self.assertEqual(self.server.reports("window-open")[-1]["returned"], "window")
        self.assertEqual(self.display.shown_windows(), [self.window], "no second window")

    def test_icon_class_and_the_about_dialog(self):
        app = self.start()
        properties = subprocess.run(["xprop", "-id", self.window, "WM_CLASS", "_NET_WM_ICON"],
                                    env={**os.environ, **self.display.env()}, capture_output=True, text=True).stdout
        self.assertIn('"example.tamsel.tamsel.desktop", "example.tamsel.tamsel.desktop"', properties)
        self.assertIn("Icon (32 x 32)", properties)

        def open_about():
            self.display.open_menu(20, self.window)  # the Tamsel menu, then its first item
            self.display.click(40, 42)
            return wait_for(lambda: self.display.top_level_windows("About Tamsel"), what="the About dialog")[0]
        about = open_about()
        self.display.wait_ready(about, ARTIFACTS / "about.png")
        self.display.keys("ctrl+w")  # closes the window in front: the dialog
        wait_for(lambda: not self.display.top_level_windows("About Tamsel"), what="the dialog to close")
        self.assertIsNone(app.process.poll())
        open_about()
        self.display.keys("ctrl+q")
        self.assertEqual(app.wait(), 0)


class Accessibility(DemoTestCase):
    def test_the_programs_own_widgets_reach_screen_readers_with_names_and_roles(self):
        bus = SessionBus()
        self.addCleanup(bus.close)
        readers = AccessibilityBus(bus, self.display)
        self.addCleanup(readers.close)
        self.start(env={**bus.env(), "GTK_A11Y": "atspi"})
        seen = lambda *wanted: lambda: all(w in readers.tree(IDENTIFIER) for w in wanted)  # noqa: E731

        wait_for(seen(("menu bar", "GtkPopoverMenuBar"), *[("menu item", m) for m in ("Tamsel", "Edit", "View", "Window")]),
                 what="the menu bar")
        view = self.display.open_menu(127, self.window)
        wait_for(seen(*[("menu item", m) for m in ("Reload", "Back", "Forward", "Zoom In", "Actual Size")]),
                 what="the View menu's items")
        self.display.close_menu(view)

        self.display.keys("ctrl+f")
        self.display.type("Tamsel")
        wait_for(seen(("panel", "Find in the page"), ("entry", "Find"), ("push button", "Previous match (Shift+Enter)"),
                      ("push button", "Next match (Enter)"), ("push button", "Close (Escape)")), what="the find bar")
        wait_for(lambda: [n for r, n in readers.tree(IDENTIFIER) if r == "label" and n.endswith(" of 3")],
                 what="the count, read out")
        self.display.keys("Escape")

        self.click_element("notify")
        wait_for(seen(("push button", "Block"), ("push button", "Allow"), ("push button", "Not now")),
                 what="the permission bar")
        question = [n for r, n in readers.tree(IDENTIFIER) if r == "label" and n.endswith("wants to show notifications.")]
        self.assertEqual(question, [f"{self.server.url[len('http://'):-1]} wants to show notifications."])
        self.display.keys("alt+b")


if __name__ == "__main__":
    unittest.main()
