"""A window that a person uses all day: find, zoom and print; a window that
fits the screen and remembers its size; the program's own page when the web
app cannot be reached; permissions asked once and notifications on the
desktop; the keys and title Linux users expect. Under a window manager."""
import json
import os
import signal
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.parse
from pathlib import Path

from harness import (ARTIFACTS, ROOT, DemoServer, DemoTestCase, Display, Keyring, NotificationServer, Program,
                     SessionBus, StandInHandler, home_env, wait_for)


class WorkingDay(DemoTestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = Display(window_manager=True)

    def setUp(self):
        super().setUp()
        self.home = Path(tempfile.mkdtemp(prefix="tamsel-user-"))
        self.addCleanup(shutil.rmtree, self.home, True)
        home_env(self.home)

    def restart(self, app, env=None):
        self.display.keys("ctrl+q")
        self.assertEqual(app.wait(), 0)
        return self.start(home=self.home, env=env)

    def viewport(self):
        report = self.server.reports("viewport")[-1]
        return int(report["width"]), int(report["height"])

    def answer(self, key):
        """Answers the question above the page, and waits for the page to have the room back."""
        self.display.keys(key)
        wait_for(lambda: self.viewport_after(lambda: None) == (1440, 900), what="the question to go")

    def test_find_counts_the_matches_and_finds_again(self):
        app = self.start(home=self.home, env={"TAMSEL_LOG": "debug"})
        since = self.mark()
        self.display.keys("ctrl+f")
        self.wait_page_size(lambda size: size[1] < 900, "the find bar above the page", since)
        self.display.type("window.open")
        wait_for(lambda: "find: 1 of 5 of `window.open`" in app.stderr(), what="the count of matches")
        self.display.keys("Return", "Return", "shift+Return", "ctrl+g")
        finds = lambda: [line for line in app.stderr().splitlines() if "find: " in line]  # noqa: E731
        wait_for(lambda: finds()[-1].endswith("find: 3 of 5 of `window.open`"), what="the third match of five")
        self.display.drawn_screenshot(ARTIFACTS / "find-bar.png", window=self.window)
        since = self.mark()
        self.display.keys("Escape")
        self.wait_page_size(lambda size: size[1] == 900, "the page to have its room back", since)
        # Opened again, the last term is on show and typing replaces it, every time.
        for term in ("Tamsel", "demo", "Tamsel"):
            since = self.mark()
            self.display.keys("ctrl+f")
            self.wait_page_size(lambda size: size[1] < 900, "the find bar again", since)
            self.display.type(term)
            wait_for(lambda: finds()[-1].endswith(f" of `{term}`"), what=f"the count of {term} alone")
            since = self.mark()
            self.display.keys("Escape")
            self.wait_page_size(lambda size: size[1] == 900, "the find bar to go", since)

    def test_quitting_with_the_find_bar_open_warns_of_nothing(self):
        bus = SessionBus()
        self.addCleanup(bus.close)
        app = self.start(home=self.home, env=bus.env())
        since = self.mark()
        self.display.keys("ctrl+f")
        self.wait_page_size(lambda size: size[1] < 900, "the find bar above the page", since)
        self.display.type("Tamsel")
        self.display.keys("ctrl+q")
        self.assertEqual(app.wait(), 0)
        warnings = [line for line in app.stderr().splitlines() if "-WARNING **" in line or "-CRITICAL **" in line]
        self.assertEqual(warnings, [])

    def test_a_page_whose_process_ends_comes_back_and_every_key_keeps_working(self):
        app = self.start(home=self.home, env={"TAMSEL_LOG": "debug"})
        kill = lambda: [os.kill(pid, signal.SIGKILL) for pid in app.web_processes()]  # noqa: E731
        # Once it comes back by itself; when it ends again within a minute, it waits for the person.
        shown = len(self.shown())
        kill()
        wait_for(lambda: len(self.shown()) > shown, what="the page, loaded again by itself")
        kill()
        wait_for(lambda: "the page's process ended (crash), again within a minute" in app.stderr(),
                 what="the second end")
        self.assertEqual(self.display.xdotool("getwindowname", self.window), "Tamsel")
        self.display.drawn_screenshot(ARTIFACTS / "page-process-ended.png", window=self.window, below=60)
        x, y, width, height = self.display.placement(self.window)
        self.display.click(x + width // 2, y + height // 3)  # into the page
        shown = len(self.shown())
        self.display.keys("ctrl+r")
        wait_for(lambda: len(self.shown()) > shown, what="the page again, by Ctrl+R")
        self.display.keys("ctrl+q")
        self.assertEqual(app.wait(), 0)

    def test_zoom_is_kept_for_the_site_across_a_restart(self):
        app = self.start(home=self.home)
        self.assertEqual(self.viewport(), (1440, 900))
        since = self.mark()
        self.display.keys("ctrl+plus", "ctrl+plus")  # 110%, then 125%
        self.wait_page_size(lambda size: size == (1152, 720), "the page at 125%", since)
        self.display.drawn_screenshot(ARTIFACTS / "zoom-level.png", window=self.window)
        since = self.mark()
        app = self.restart(app)
        self.wait_page_size(lambda size: size == (1152, 720), "the page at 125% again", since)
        since = self.mark()
        self.display.keys("ctrl+0")
        self.wait_page_size(lambda size: size == (1440, 900), "the page at 100%", since)

    def test_print_writes_the_page_to_a_pdf(self):
        self.start(home=self.home)
        self.click_element("print-page")  # the page's own window.print()
        dialog = wait_for(lambda: self.display.top_level_windows("Print"), what="the print dialog")[0]
        self.display.wait_ready(dialog)
        self.display.xdotool("mousemove", "--window", dialog, "85", "91", "click", "1")  # "Print to File"
        self.display.drawn_screenshot(ARTIFACTS / "print-dialog.png", window=dialog)
        self.display.keys("alt+p")
        pdf = self.home / "Tamsel demo.pdf"

        def whole_pdf():
            if not pdf.exists():
                return None
            read = subprocess.run(["pdftotext", str(pdf), "-"], capture_output=True, text=True)
            return read.returncode == 0 and read.stdout
        text = wait_for(whole_pdf, timeout=30, what="the whole PDF")
        self.assertIn("Tamsel demo web app", text)
        self.assertIn("Files and account", text)

    def test_a_window_fits_a_scaled_screen(self):
        self.start(home=self.home, env={"GDK_SCALE": "2"})  # 1920 × 1080 pixels: 960 × 540 to the window
        x, y, width, height = self.display.placement(self.window)
        self.display.drawn_screenshot(ARTIFACTS / "scaled-screen.png")
        self.assertGreaterEqual(min(x, y), 0)
        self.assertLessEqual(x + width, 1920)
        self.assertLessEqual(y + height, 1080)

    def test_a_session_that_ends_keeps_the_size_and_the_zoom(self):
        for ending in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(ending.name):
                app = self.start(home=self.home)
                since = self.mark()
                self.display.keys("ctrl+0")
                self.display.xdotool("windowsize", self.window, "1100", "700")
                wait_for(lambda: self.display.geometry(self.window) == (1100, 700), what="the new size")
                self.wait_page_size(lambda size: size[0] == 1100, "the page at 100%", since)
                since = self.mark()
                self.display.keys("ctrl+plus", "ctrl+plus")  # 125%
                self.wait_page_size(lambda size: size[0] == 880, "the page at 125%", since)
                app.process.send_signal(ending)
                self.assertEqual(app.wait(), 0)
                since = self.mark()
                again = self.start(home=self.home)
                wait_for(lambda: self.display.geometry(self.window) == (1100, 700), what="the same size")
                self.wait_page_size(lambda size: size[0] == 880, "the page at 125% again", since)
                self.display.keys("ctrl+q")
                self.assertEqual(again.wait(), 0)

    def test_a_chosen_size_and_place_survive_a_restart(self):
        app = self.start(home=self.home)
        self.display.xdotool("windowsize", self.window, "1100", "700")
        self.display.xdotool("windowmove", self.window, "300", "200")
        wait_for(lambda: self.display.geometry(self.window) == (1100, 700), what="the new size")
        placed = self.display.placement(self.window)
        app = self.restart(app)
        wait_for(lambda: self.display.placement(self.window) == placed, what="the same size and place")

    def test_an_unreachable_web_app_shows_the_programs_page_until_it_loads(self):
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        app = Program(self.display, env={"TAMSEL_APP_URL": f"http://127.0.0.1:{port}/app"}, home=self.home)
        self.addCleanup(app.close)
        window = app.wait_window(title="Cannot load the page — Tamsel")
        self.display.drawn_screenshot(ARTIFACTS / "offline-page.png", window=window, below=60)
        server = DemoServer(port=port)
        self.addCleanup(server.close)
        wait_for(lambda: server.reports("pageshow"), timeout=30, what="the web app, loaded by itself")
        self.assertEqual(server.reports("pageshow")[-1]["path"], "/app", "the address the user was on")

    def test_an_address_the_engine_refuses_shows_what_failed(self):
        app = Program(self.display, env={"TAMSEL_APP_URL": "http://127.0.0.1:1/", "TAMSEL_LOG": "debug"},
                      home=self.home)
        self.addCleanup(app.close)
        app.wait_window(title="Cannot load the page — Tamsel")
        self.assertIn("http://127.0.0.1:1/ was refused by the engine", app.stderr())

    def test_permissions_are_asked_once_and_notifications_reach_the_desktop(self):
        bus = SessionBus()
        self.addCleanup(bus.close)
        notifications = NotificationServer(bus, click="Tamsel demo")
        self.addCleanup(notifications.close)
        env = {**bus.env(), "TAMSEL_LOG": "debug"}
        app = self.start(home=self.home, env=env)
        asked = lambda: app.stderr().count("tamsel debug: asking the user: ")  # noqa: E731

        # A burst of reads asks once and Block refuses them all; a later burst
        # is asked again, as WebKit does not say which frame asks.
        for burst in (1, 2):
            self.click_element("read-clipboard")  # three reads at once
            wait_for(lambda: asked() == burst, what="the question above the page")
            self.answer("alt+b")
            wait_for(lambda: len(self.server.reports("clipboard")) == 3 * burst, what="the answers")
        self.assertEqual({r["error"] for r in self.server.reports("clipboard")}, {"NotAllowedError"})
        self.assertEqual(self.viewport(), (1440, 900))
        self.click_element("locate")
        wait_for(lambda: self.server.reports("geolocation"), what="the refusal of a location")
        self.assertEqual(self.server.reports("geolocation")[-1]["code"], "1")  # PERMISSION_DENIED

        self.click_element("notify")
        wait_for(lambda: asked() == 3, what="the question above the page")
        self.display.screenshot(ARTIFACTS / "permission-bar.png", window=self.window)
        self.answer("alt+a")
        wait_for(lambda: notifications.shown(), what="the notification on the desktop")
        self.assertEqual(notifications.shown()[0]["body"], "Your report is ready.")
        wait_for(lambda: self.server.reports("notification-click"), what="the click, told to the page")

        # The answer is kept: after a restart the page is not asked again.
        app = self.restart(app, env=env)
        self.click_element("notify")
        wait_for(lambda: len(notifications.shown()) == 2, what="the second notification")
        self.assertEqual(asked(), 0)

    def test_downloads_say_how_they_went_on_the_desktop(self):
        bus = SessionBus()
        self.addCleanup(bus.close)
        notifications = NotificationServer(bus, click="report.csv downloaded")
        self.addCleanup(notifications.close)
        opener = StandInHandler(types=("text/csv",))
        self.addCleanup(opener.close)
        self.start(home=self.home, env=bus.env(), handler=opener)
        for link in ("download-report", "download-broken"):
            self.click_element(link)
            wait_for(lambda: self.display.top_level_windows("Save File"), what="the save dialog")
            self.display.keys("Return")
            wait_for(lambda: not self.display.top_level_windows("Save File"), what="the dialog to go")
        said = wait_for(lambda: len(notifications.shown()) == 2 and notifications.shown(), timeout=30,
                        what="both outcomes on the desktop")
        self.assertEqual([n["title"] for n in said], ["report.csv downloaded", "broken.bin could not be downloaded"])
        self.assertEqual(said[0]["body"], f"Saved in {self.home / 'Downloads'}")
        self.assertNotEqual(said[1]["body"], "")
        # Its click opens the file with the desktop's application for it.
        wait_for(lambda: opener.received(), what="the file, opened")
        self.assertEqual(opener.received(), [str(self.home / "Downloads" / "report.csv")])
        self.assertEqual(sorted(os.listdir(self.home / "Downloads")), ["report.csv"])

    def test_a_password_a_site_asks_for_is_kept_in_the_keyring_alone(self):
        bus = SessionBus()
        self.addCleanup(bus.close)
        env = {**bus.env(), "TAMSEL_LOG": "debug"}

        def sign_in(remember):
            shown = len(self.shown())
            app = Program(self.display, env={"TAMSEL_APP_URL": self.server.url + "private", **env}, home=self.home)
            self.addCleanup(app.close)
            app.wait_window()
            question = wait_for(lambda: self.display.top_level_windows("Sign In"), what="the question")
            self.display.wait_active(question[0])
            self.display.type("demo")
            self.display.keys("Tab")
            self.display.type("open sesame")
            if remember:
                self.display.keys("alt+r")  # Remember in the keyring
            self.display.keys("alt+s")  # Sign In
            wait_for(lambda: self.shown()[shown:] == ["/private"], what="the page behind the password")
            self.display.keys("ctrl+q")
            self.assertEqual(app.wait(), 0)
            return app.stderr()

        # Without a keyring, nothing is kept: the next start asks again.
        said = sign_in(remember=False)
        self.assertIn("with no keyring to keep them", said)
        keyring = Keyring(bus, self.home)
        self.addCleanup(keyring.close)
        said = sign_in(remember=True)
        self.assertIn("which the keyring may keep", said)

        # With it, the next start signs in unasked.
        shown = len(self.shown())
        app = Program(self.display, env={"TAMSEL_APP_URL": self.server.url + "private", **env}, home=self.home)
        self.addCleanup(app.close)
        app.wait_window()
        wait_for(lambda: len(self.shown()) > shown, what="the page, unasked")
        self.assertIn("with what the keyring kept", app.stderr())
        self.assertNotIn("asking for a user name", app.stderr())
        identifier = json.loads((ROOT / "tamsel.conf.json").read_text())["identifier"]
        for kept in (self.home / ".local/share" / identifier, self.home / ".cache" / identifier):
            found = subprocess.run(["grep", "-rl", "open sesame", str(kept)], capture_output=True, text=True)
            self.assertEqual(found.stdout, "", "the password is in no file of the program's own")

    def test_an_answer_to_the_page_never_reaches_a_frame_of_another_site(self):
        bus = SessionBus()
        self.addCleanup(bus.close)
        notifications = NotificationServer(bus)
        self.addCleanup(notifications.close)
        other = DemoServer()  # another port: another site
        self.addCleanup(other.close)
        frame = other.url.replace("127.0.0.1", "localhost") + "frame"
        app = self.start(path="framed?frame=" + urllib.parse.quote(frame, safe=""), home=self.home,
                         env={**bus.env(), "TAMSEL_LOG": "debug"})
        asked = lambda: app.stderr().count("tamsel debug: asking the user: ")  # noqa: E731

        # The page reads the clipboard, allowed once; then notifications, allowed.
        self.click_element("read-clipboard")
        wait_for(lambda: asked() == 1, what="the question for the page")
        self.answer("alt+a")
        wait_for(lambda: len(self.server.reports("clipboard")) == 3, what="the page's reads")
        self.assertNotIn("error", self.server.reports("clipboard")[-1])
        self.click_element("notify")
        wait_for(lambda: asked() == 2, what="the question for notifications")
        self.answer("alt+a")
        wait_for(lambda: self.server.reports("permission"), what="the page's answer")

        def click_in_frame(element_id):
            inside = wait_for(lambda: [r for r in other.reports("layout") if r["id"] == element_id],
                              what=f"#{element_id} in the frame")[-1]
            holder = [r for r in self.server.reports("layout") if r["id"] == "frame"][-1]
            x, y, width, height = self.display.placement(self.window)
            top = y + height - self.viewport()[1]
            self.display.click(x + int(float(holder["x"]) + float(inside["x"]) + float(inside["width"]) / 2),
                               top + int(float(holder["y"]) + float(inside["y"]) + float(inside["height"]) / 2))

        # The frame reads nothing without a question of its own.
        click_in_frame("read-clipboard")
        wait_for(lambda: asked() == 3, what="a question for the frame's read")
        self.assertEqual(other.reports("clipboard"), [], "nothing is read before the answer")
        self.answer("alt+b")
        wait_for(lambda: len(other.reports("clipboard")) == 3, what="the frame's refused reads")
        self.assertEqual({r.get("error") for r in other.reports("clipboard")}, {"NotAllowedError"})
        # Notifications: WebKit itself refuses them to the frame, unasked.
        click_in_frame("notify")
        wait_for(lambda: other.reports("permission"), what="the frame's answer")
        self.assertEqual(other.reports("permission")[-1]["answer"], "denied")
        self.assertEqual(asked(), 3)

    def test_f5_reloads_and_the_title_follows_the_page(self):
        self.start(home=self.home)
        self.assertEqual(self.display.xdotool("getwindowname", self.window), "Tamsel demo \u2014 Tamsel")
        shown = len(self.shown())
        self.display.keys("F5")
        wait_for(lambda: len(self.shown()) == shown + 1, what="the reload")


if __name__ == "__main__":
    unittest.main()
