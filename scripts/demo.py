#!/usr/bin/env python3
"""Serves the demo web app and opens the program on it, returning when the
program ends. Without a display, runs it under Xvfb, saves a screenshot of
the screen once the page has shown, and says where. Needs nothing beyond
scripts/install-packages' build list (Xvfb, xwd)."""
import os
import subprocess
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
from harness import DemoServer, Display, sandbox_env, wait_for  # noqa: E402


def main():
    executable, screenshot = sys.argv[1], Path(sys.argv[2])
    server = DemoServer()
    print(f"Demo web app on {server.url}")
    env = {**os.environ, "TAMSEL_APP_URL": server.url}
    try:
        if os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY"):
            return subprocess.run([executable], env=env).returncode
        display = Display()
        try:
            app = subprocess.Popen([executable], env={**env, **display.env(), **sandbox_env()})
            try:
                wait_for(lambda: server.reports("pageshow") or app.poll() is not None, timeout=60,
                         what="the demo page")
                if app.poll() is not None:
                    print(f"The program ended with status {app.returncode}.", file=sys.stderr)
                    return 1
                time.sleep(1.5)  # the page's first paint
                display.screenshot(screenshot)
            finally:
                app.terminate()
                app.wait(timeout=10)
        finally:
            display.close()
        print(f"No display here, so the program ran under Xvfb. Its window: {screenshot}")
        return 0
    finally:
        server.close()


if __name__ == "__main__":
    sys.exit(main())
