#!/usr/bin/env python3
"""Serves the demo web app and opens the program on it. Without a display,
runs it under Xvfb, saves a screenshot of its window and says where."""
import os
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
from harness import DemoServer, Display, Program, wait_for  # noqa: E402


def main():
    executable, screenshot = sys.argv[1], Path(sys.argv[2])
    server = DemoServer()
    print(f"Demo web app on {server.url}")
    try:
        if os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY"):
            env = {**os.environ, "TAMSEL_APP_URL": server.url}
            return subprocess.run([executable], env=env).returncode
        display = Display()
        try:
            app = Program(display, executable=executable, env={"TAMSEL_APP_URL": server.url})
            app.wait_window()
            wait_for(lambda: server.reports("pageshow"), what="the demo page")
            time.sleep(1.5)
            display.screenshot(screenshot)
            app.close()
        finally:
            display.close()
        print(f"No display here, so the program ran under Xvfb. Its window: {screenshot}")
        return 0
    finally:
        server.close()


if __name__ == "__main__":
    sys.exit(main())
