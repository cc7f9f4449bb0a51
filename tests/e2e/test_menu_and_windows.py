"""The menu's shortcuts, new-window requests, editing keys and the absence of a page bridge."""
import time
import unittest

from harness import APP_TITLE, ARTIFACTS, DemoTestCase, wait_for


class MenuAndWindows(DemoTestCase):
    def test_shortcuts_navigate_the_main_window(self):
        app = self.start()
        popup = self.display.open_menu(127, self.window)  # View, for a look at it
        self.display.drawn_screenshot(ARTIFACTS / "view-menu.png", window=popup)
        self.display.close_menu(popup)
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
        self.start()
        for button in ["open-https", "open-mailto", "open-tel", "open-blank"]:
            self.click_element(button)
            target = self.expected_target(button)
            wait_for(lambda: target in [r["target"] for r in self.server.reports("window-open")],
                     what=f"{button} to run")
        self.click_element("link-https")
        self.click_element("link-tel")
        self.click_element("link-mailto")
        wait_for(lambda: len(self.handler.received()) == 4, what="four addresses handed over")
        # One more, after them: were any handed over twice, it would show before this one.
        self.click_element("open-https")
        wait_for(lambda: len(self.handler.received()) >= 5, what="the fifth address")
        self.assertEqual(self.handler.received(), ["https://example.com/", "mailto:hello@tamsel.example",
                                                   "https://tamsel.example/docs", "mailto:hello@tamsel.example",
                                                   "https://example.com/"])
        # A blank window is a window object that is never shown: its address may come later.
        returned = {r["target"]: r["returned"] for r in self.server.reports("window-open")}
        self.assertEqual(returned, {"HTTPS://Example.COM": "null", "mailto:hello@tamsel.example": "null",
                                    "tel:+15550100": "null", "about:blank": "window"})
        self.assertEqual(len(self.display.top_level_windows(APP_TITLE)), 1)
        self.assertEqual(self.display.shown_windows(), [self.window], "no second window")
        self.display.screenshot(ARTIFACTS / "new-windows.png")

    @staticmethod
    def expected_target(button):
        return {"open-https": "HTTPS://Example.COM", "open-mailto": "mailto:hello@tamsel.example",
                "open-tel": "tel:+15550100", "open-blank": "about:blank"}[button]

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
