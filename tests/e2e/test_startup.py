"""Start-up: which address the program loads, its window, and how it ends."""
import os
import socket
import unittest

from harness import ARTIFACTS, DemoServer, DisplayTestCase, Program, pixel, program, wait_for

HEADER_BLUE = (0x1F, 0x6F, 0xAE)  # the demo pages' header


def port_is_free(port):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
            return True
        except OSError:
            return False


def viewport(server):
    """The page's last reported innerWidth and innerHeight."""
    reports = server.reports("viewport")
    return (int(reports[-1]["width"]), int(reports[-1]["height"])) if reports else None


class Startup(DisplayTestCase):
    def launch(self, **kwargs):
        process = Program(self.display, **kwargs)
        self.addCleanup(process.close)
        return process

    def serve(self, **kwargs):
        server = DemoServer(**kwargs)
        self.addCleanup(server.close)
        return server

    def test_app_url_variable_is_loaded_before_dev_and_window_shows_the_page(self):
        server = self.serve()
        app = self.launch(args=["--dev"], env={"TAMSEL_APP_URL": server.url + "app?from=env"})
        wait_for(lambda: "/app?from=env" in server.paths(), what="the request for TAMSEL_APP_URL")
        app.wait_window()
        wait_for(lambda: server.reports("pageshow"), what="the page to show")
        self.assertEqual(viewport(server), (1440, 900))  # the page's, below the menu bar

        def header_drawn():
            _, _, rows = self.display.screenshot(ARTIFACTS / "startup.png")
            return pixel(rows, 700, 60) == HEADER_BLUE
        wait_for(header_drawn, timeout=15, interval=0.5, what="the page in the screenshot")

        self.display.keys("ctrl+w")
        self.assertEqual(app.wait(), 0)

    def test_dev_switch_is_used_when_the_variable_is_unusable(self):
        if not port_is_free(5173):
            self.skipTest("port 5173 is taken on this machine")
        for value in ["", "/just/a/path", "example.com"]:
            with self.subTest(TAMSEL_APP_URL=value):
                server = DemoServer(port=5173)
                try:
                    app = Program(self.display, args=["--dev"], env={"TAMSEL_APP_URL": value})
                    wait_for(lambda: "/" in server.paths(), what="the request to the development server")
                    app.wait_window()
                    self.display.keys("ctrl+q")
                    self.assertEqual(app.wait(), 0)
                    self.assertNotIn("TAMSEL_APP_URL", app.stderr())
                finally:
                    app.close()
                    server.close()

    def test_configured_production_address_is_the_default(self):
        port = int(os.environ["TAMSEL_LOCAL_PRODUCTION_PORT"])
        if not port_is_free(port):
            self.skipTest(f"port {port} is taken on this machine")
        server = self.serve(port=port)
        # Options that only look like --dev are not it: the program says how it is used, and opens nothing.
        for wrong in ["--develop", "-dev", "--DEV"]:
            refused = self.launch(executable=program("TAMSEL_PROGRAM_LOCAL_PRODUCTION"), args=[wrong])
            self.assertEqual(refused.wait(), 2)
            self.assertIn(f"unknown option `{wrong}`\nusage: tamsel_desktop", refused.stderr())
        self.assertEqual(server.paths(), [])
        app = self.launch(executable=program("TAMSEL_PROGRAM_LOCAL_PRODUCTION"))
        wait_for(lambda: "/" in server.paths(), what="the request to the configured address")
        app.wait_window()

    def test_folder_as_production_address_stops_the_program(self):
        app = self.launch(executable=program("TAMSEL_PROGRAM_FRONTEND_FOLDER"))
        self.assertEqual(app.wait(), 101)
        self.assertIn("frontendDist must be the URL of the Tamsel web app", app.stderr())

    def test_update_endpoint_without_https_stops_the_program_unless_allowed(self):
        server = self.serve()
        app = self.launch(executable=program("TAMSEL_PROGRAM_HTTP_ENDPOINT"), env={"TAMSEL_APP_URL": server.url})
        self.assertEqual(app.wait(), 101)
        self.assertIn("error while running the Tamsel app: The configured updater endpoint must use a secure "
                      "protocol like `https`.", app.stderr())
        self.assertEqual(server.paths(), [])
        allowed = self.launch(executable=program("TAMSEL_PROGRAM_HTTP_ENDPOINT_ALLOWED"),
                              env={"TAMSEL_APP_URL": server.url})
        allowed.wait_window()

    def test_page_cannot_be_made_smaller_than_its_minimum(self):
        server = self.serve()
        app = self.launch(env={"TAMSEL_APP_URL": server.url})
        window = app.wait_window()
        wait_for(lambda: viewport(server) == (1440, 900), what="the first size")
        self.display.xdotool("windowsize", window, "400", "300")
        wait_for(lambda: viewport(server) == (960, 600), what="the minimum size")
        self.display.xdotool("windowsize", window, "1000", "700")
        wait_for(lambda: self.display.geometry(window) == (1000, 700), what="a size above the minimum")


if __name__ == "__main__":
    unittest.main()
