#!/usr/bin/env python3
"""Serves the demo web app and opens the program on it, returning when the
program ends. Without a display, runs it under Xvfb, saves a screenshot of
the screen once the page has shown, and says where. Needs nothing beyond
scripts/install-packages' build list (Xvfb, xwd)."""
import os
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "e2e"))
from harness import DemoServer, Display, SessionBus, sandbox_env, wait_for  # noqa: E402


def session_bus():
    """The desktop session's bus, or one of the demo's own where none runs, as a session would give."""
    runtime = os.environ.get("XDG_RUNTIME_DIR", f"/run/user/{os.getuid()}")
    if os.environ.get("DBUS_SESSION_BUS_ADDRESS") or Path(runtime, "bus").exists():
        return None
    return SessionBus(services=("org.a11y.Bus",))


def main():
    executable, screenshot = sys.argv[1], Path(sys.argv[2])
    server = DemoServer()
    bus = session_bus()
    print(f"Demo web app on {server.url}")
    env = {**os.environ, "TAMSEL_APP_URL": server.url, **(bus.env() if bus else {})}
    try:
        if os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY"):
            return subprocess.run([executable], env=env).returncode
        display = Display()
        try:
            app = subprocess.Popen([executable], env={**env, **display.env(), **sandbox_env()})
            try:
                # On screen once the page has drawn a frame after it began, and the screen shows it.
                wait_for(lambda: server.reports("painted") or app.poll() is not None, timeout=120,
                         what="the demo page")
                if app.poll() is not None:
                    print(f"The program ended with status {app.returncode}.", file=sys.stderr)
                    return 1
                display.drawn_screenshot(screenshot)
            finally:
                app.terminate()
                app.wait(timeout=10)
        finally:
            display.close()
        print(f"No display here, so the program ran under Xvfb. Its window: {screenshot}")
        return 0
    finally:
        server.close()
        if bus:
            bus.close()


if __name__ == "__main__":
    sys.exit(main())
