"""The background update, end to end: a 0.1.0 application directory, a local
HTTPS release endpoint announcing 0.2.0, an archive made by tar and signed by
minisign; the directory is replaced while the program runs."""
import base64
import io
import json
import os
import shutil
import socket
import subprocess
import tarfile
import tempfile
import time
import unittest
from pathlib import Path

from harness import (APP_TITLE, ARTIFACTS, DemoServer, DisplayTestCase, Program, ScriptedServer, make_certificates,
                     scaled, wait_for)

MARK = "tamsel-app-dir"


def snapshot(root):
    """Relative path -> what it is, for comparing whole directories."""
    out = {}
    for path in sorted(Path(root).rglob("*")):
        name = str(path.relative_to(root))
        if path.is_symlink():
            out[name] = "link:" + os.readlink(path)
        elif path.is_dir():
            out[name] = "dir"
        else:
            out[name] = f"file:{oct(path.stat().st_mode & 0o777)}:{hash(path.read_bytes())}"
    return out


def make_app(directory, program):
    directory.mkdir(parents=True)
    shutil.copy2(program, directory / "tamsel_desktop")
    (directory / MARK).write_text("mark\n")


@unittest.skipUnless(os.environ.get("TAMSEL_PROGRAM_UPDATE_V1"), "built without minisign, so without update tests")
class UpdateTestCase(DisplayTestCase):
    """A 0.1.0 application directory, a local HTTPS release endpoint on the
    port compiled into the test programs, and a 0.2.0 release made by tar."""
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.certificates = make_certificates(tempfile.mkdtemp(prefix="tamsel-ca-"))
        cls.port = int(os.environ["TAMSEL_UPDATE_PORT"])

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.certificates, ignore_errors=True)

    def setUp(self):
        self.root = Path(tempfile.mkdtemp(prefix="tamsel-update-"))
        self.addCleanup(shutil.rmtree, self.root, True)
        self.app = self.root / "apps" / "Tamsel"
        make_app(self.app, os.environ["TAMSEL_PROGRAM_UPDATE_V1"])
        self.tmp = self.root / "tmp"
        self.tmp.mkdir()
        self.page = DemoServer()
        self.addCleanup(self.page.close)
        with socket.socket() as probe:
            if probe.connect_ex(("127.0.0.1", self.port)) == 0:
                self.skipTest(f"port {self.port}, compiled into the test programs, is taken on this machine")
        self.endpoint = ScriptedServer(self.certificates, port=self.port)
        self.addCleanup(self.endpoint.close)
        self.archive = self.release()

    def release(self):
        """Tamsel-0.2.0.tar.gz made by tar: the 0.2.0 program, a marker, an executable script and links."""
        top = self.root / "staging" / "Tamsel-0.2.0"
        make_app(top, os.environ["TAMSEL_PROGRAM_UPDATE_V2"])
        (top / "marker.txt").write_text("release 0.2.0\n")
        (top / "bin").mkdir()
        (top / "bin" / "run.sh").write_text("#!/bin/sh\nexec ../tamsel_desktop\n")
        (top / "bin" / "run.sh").chmod(0o750)
        os.symlink("../marker.txt", top / "bin" / "marker-link")
        os.symlink("bin", top / "tools")
        archive = self.root / "Tamsel-0.2.0.tar.gz"
        subprocess.run(["tar", "-C", str(top.parent), "-czf", str(archive), top.name], check=True)
        self.release_snapshot = snapshot(top)
        return archive

    def signature_of(self, file, comment="timestamp:1797071400\tfile:Tamsel-0.2.0.tar.gz\tversion:0.2.0"):
        signature = self.root / "release.sig"
        subprocess.run(["minisign", "-S", "-s", os.environ["TAMSEL_UPDATE_KEY"], "-m", str(file), "-x",
                        str(signature), "-t", comment], check=True, capture_output=True)
        return base64.b64encode(signature.read_bytes()).decode()

    def serve(self, archive_answer, signature=None):
        url = f"{self.endpoint.base}/releases/Tamsel-0.2.0.tar.gz"
        manifest = {"version": "0.2.0", "notes": "Faster.", "pub_date": "2026-12-12T10:30:00Z",
                    "platforms": {"linux-x86_64-app": {"url": url, "signature": signature or self.signature_of(self.archive)},
                                  "linux-aarch64-app": {"url": url, "signature": "unused"}}}
        self.endpoint.script({"/releases/latest.json": {"body": json.dumps(manifest)},
                              "/releases/Tamsel-0.2.0.tar.gz": archive_answer})

    def launch(self, executable=None, env=None, home=None):
        app = Program(self.display, executable=str(executable or self.app / "tamsel_desktop"),
                      env={"TAMSEL_APP_URL": self.page.url, "TMPDIR": str(self.tmp),
                           "SSL_CERT_FILE": str(self.certificates / "ca.pem"), **(env or {})}, home=home)
        self.addCleanup(app.close)
        app.wait_window()
        return app

    def archive_requests(self):
        return [p for p in self.endpoint.paths() if p.endswith(".tar.gz")]

    def assert_nothing_left_behind(self):
        self.assertEqual(sorted(os.listdir(self.tmp)), [])
        self.assertEqual(sorted(os.listdir(self.app.parent)), ["Tamsel"])


class BackgroundUpdate(UpdateTestCase):
    def test_newer_release_replaces_the_directory_while_the_program_runs(self):
        self.serve({"body_file": str(self.archive)})
        app = self.launch()
        wait_for(lambda: (self.app / "marker.txt").exists(), timeout=90, what="the new release in place")
        self.assertIsNone(app.process.poll(), "the program keeps running")
        self.assertEqual(len(self.display.top_level_windows(APP_TITLE)), 1)
        self.assertEqual(snapshot(self.app), self.release_snapshot)
        self.assertTrue(os.access(self.app / "bin" / "run.sh", os.X_OK))
        self.assertTrue(os.access(self.app / "tamsel_desktop", os.X_OK))
        self.assertEqual(os.readlink(self.app / "bin" / "marker-link"), "../marker.txt")
        self.assertTrue((self.app / "tools").is_symlink())
        wait_for(lambda: not os.listdir(self.tmp), what="the work directories to go")
        self.assert_nothing_left_behind()
        self.assertEqual(self.endpoint.paths(), ["/releases/latest.json?current=0.1.0",
                                                 "/releases/Tamsel-0.2.0.tar.gz"])
        self.display.keys("ctrl+q")
        self.assertEqual(app.wait(), 0)

        # The next launch runs 0.2.0: it asks again and downloads nothing.
        again = self.launch()
        wait_for(lambda: "/releases/latest.json?current=0.2.0" in self.endpoint.paths(), what="the next check")
        again.wait_updater_idle()
        self.assertEqual(len(self.archive_requests()), 1)
        self.assertEqual(snapshot(self.app), self.release_snapshot)
        self.display.keys("ctrl+q")
        self.assertEqual(again.wait(), 0)

    def test_a_release_that_comes_while_the_program_runs_waits_for_restart_to_update(self):
        shutil.copy2(os.environ["TAMSEL_PROGRAM_UPDATE_V1_CHECKING"], self.app / "tamsel_desktop")
        self.endpoint.script({"/releases/latest.json": {"status": 204, "body": ""}})
        app = self.launch(env={"TAMSEL_LOG": "debug"})
        window = app.wait_window()

        def application_menu():
            """The application menu's height, shown and put away again."""
            popup = self.display.open_menu(28, window)
            height = self.display.placement(popup)[3]
            self.display.close_menu(popup)
            return height
        wait_for(lambda: self.endpoint.paths(), what="the check at start")
        without = application_menu()
        self.serve({"body_file": str(self.archive)})
        wait_for(lambda: "installed 0.2.0" in app.stderr(), timeout=60, what="the release, installed")
        wait_for(lambda: "/releases/latest.json?current=0.2.0" in self.endpoint.paths(), what="a check after it")
        self.assertEqual(len(self.archive_requests()), 1, "the installed release is not fetched again")
        self.assertGreater(application_menu(), without, "Restart to Update is offered")

        self.display.keys("ctrl+shift+h")  # Projects
        wait_for(lambda: self.page.reports("pageshow")[-1]["path"] == "/app", what="Projects")
        shown = len(self.page.reports("pageshow"))
        size = self.display.geometry(window)
        popup = self.display.open_menu(28, window)
        self.display.drawn_screenshot(ARTIFACTS / "restart-to-update.png", window=popup)
        self.display.keys("Up", "Up", "Return")  # from Quit, one up
        # The process stays (the new program replaces it), its window is new.
        wait_for(lambda: "restarting on " in app.stderr(), what="the restart")
        wait_for(lambda: [r for r in self.page.reports("pageshow")[shown:] if r["path"] == "/app"],
                 what="the same page in the new window")
        windows = self.display.top_level_windows(APP_TITLE)
        self.assertEqual(len(windows), 1)
        self.assertEqual(self.display.geometry(windows[0]), size, "the new window at the old one's size")
        self.assertEqual(os.readlink(f"/proc/{app.process.pid}/exe"), str(self.app / "tamsel_desktop"))
        version = subprocess.run([str(self.app / "tamsel_desktop"), "--version"], capture_output=True, text=True)
        self.assertIn("0.2.0", version.stdout)
        self.display.keys("ctrl+q")
        self.assertEqual(app.wait(), 0)

    def test_failed_downloads_change_nothing(self):
        other = self.root / "other.tar.gz"
        other.write_bytes(self.archive.read_bytes()[:-1] + b"\0")
        cases = {
            "signature of other bytes": ({"body_file": str(self.archive)}, self.signature_of(other)),
            "archive answers 404": ({"status": 404, "body": "gone"}, None),
            "body breaks off": ({"body_file": str(self.archive), "truncate_after": 100000}, None),
        }
        for name, (answer, signature) in cases.items():
            with self.subTest(name):
                before = snapshot(self.app)
                self.serve(answer, signature)
                count = len(self.archive_requests())
                app = self.launch()
                wait_for(lambda: len(self.archive_requests()) > count, timeout=60, what="the download")
                app.wait_updater_idle()
                self.assertIsNone(app.process.poll())
                self.assertEqual(snapshot(self.app), before)
                self.assert_nothing_left_behind()
                self.display.keys("ctrl+q")
                self.assertEqual(app.wait(), 0)

    def crafted_release(self, members, compress=True):
        """An archive of (path, kind, content) members, kind "dir", "file", "program" or "link"."""
        out = io.BytesIO()
        with tarfile.open(fileobj=out, mode="w:gz" if compress else "w") as archive:
            for path, kind, content in members:
                info = tarfile.TarInfo(path)
                info.mtime = 1797071400
                if kind == "dir":
                    info.type, info.mode = tarfile.DIRTYPE, 0o755
                    archive.addfile(info)
                elif kind == "link":
                    info.type, info.linkname = tarfile.SYMTYPE, content
                    archive.addfile(info)
                else:
                    data = content if isinstance(content, bytes) else content.encode()
                    info.size, info.mode = len(data), 0o755 if kind == "program" else 0o644
                    archive.addfile(info, io.BytesIO(data))
        path = self.root / "crafted.tar.gz"
        path.write_bytes(out.getvalue())
        return path

    def test_releases_that_are_not_a_complete_program_are_refused(self):
        program = ("Tamsel/tamsel_desktop", "program", Path(os.environ["TAMSEL_PROGRAM_UPDATE_V2"]).read_bytes())
        mark = ("Tamsel/" + MARK, "file", "mark\n")
        top = ("Tamsel", "dir", None)
        shapes = {
            "only its top folder": [top],
            "a gzip of an empty tar": [],
            "a plain empty tar": None,
            "two top folders": [top, program, mark, ("Extra", "dir", None), ("Extra/tamsel_desktop", "file", "x")],
            "no mark": [top, program],
            "the mark as a directory": [top, program, ("Tamsel/" + MARK, "dir", None)],
            "the mark as a link": [top, program, ("Tamsel/notes", "file", "n"), ("Tamsel/" + MARK, "link", "notes")],
        }
        for name, members in shapes.items():
            with self.subTest(name):
                before = snapshot(self.app)
                archive = self.crafted_release(members or [], compress=members is not None)
                (self.root / "served.tar.gz").write_bytes(archive.read_bytes())
                self.serve({"body_file": str(self.root / "served.tar.gz")}, self.signature_of(archive))
                count = len(self.archive_requests())
                app = self.launch(env={"TAMSEL_LOG": "error"})  # the installed program still starts
                wait_for(lambda: len(self.archive_requests()) > count, timeout=60, what="the download")
                wait_for(lambda: "update installation failed" in app.stderr(), what="the refusal")
                self.assertIsNone(app.process.poll())
                self.display.keys("ctrl+q")
                self.assertEqual(app.wait(), 0)
                self.assertEqual(snapshot(self.app), before)
                self.assert_nothing_left_behind()

    def test_an_unmarked_copy_asks_nothing(self):
        self.serve({"body_file": str(self.archive)})
        copy = self.root / "elsewhere" / "tamsel_desktop"
        copy.parent.mkdir()
        shutil.copy2(self.app / "tamsel_desktop", copy)
        for _ in range(2):
            app = self.launch(executable=copy, env={"TAMSEL_LOG": "debug"})
            app.wait_updater_idle()
            self.display.keys("ctrl+q")
            self.assertEqual(app.wait(), 0)
            self.assertIn("tamsel debug: no update check: ", app.stderr())
            self.assertIn("is not a Tamsel application directory", app.stderr())
        self.assertEqual(self.endpoint.paths(), [])

    def test_diagnostics_name_the_cause_when_asked(self):
        other_key = self.root / "other"
        other_key.mkdir()
        subprocess.run(["minisign", "-G", "-W", "-p", str(other_key / "key.pub"), "-s", str(other_key / "key.sec")],
                       check=True, capture_output=True)
        signature = self.root / "other.sig"
        subprocess.run(["minisign", "-S", "-s", str(other_key / "key.sec"), "-m", str(self.archive), "-x",
                        str(signature)], check=True, capture_output=True)
        self.serve({"body_file": str(self.archive)}, base64.b64encode(signature.read_bytes()).decode())
        quiet = self.launch()
        wait_for(lambda: self.archive_requests(), timeout=60, what="the download")
        quiet.wait_updater_idle()
        self.display.keys("ctrl+q")
        self.assertEqual(quiet.wait(), 0)
        self.assertEqual([l for l in quiet.stderr().splitlines() if l.startswith("tamsel ")], [],
                         "nothing is written unless asked for")

        told = self.launch(env={"TAMSEL_LOG": "error"})
        line = wait_for(lambda: [l for l in told.stderr().splitlines() if l.startswith("tamsel error:")],
                        what="the diagnostic")[0]
        self.assertRegex(line, r"^tamsel error: update download failed: The signature was created with a different "
                               r"key than the one provided \(signature key id [0-9A-F]{16}, public key id [0-9A-F]{16}\)$")
        self.display.keys("ctrl+q")
        self.assertEqual(told.wait(), 0)

    def test_quitting_during_a_slow_download_installs_nothing(self):
        before = snapshot(self.app)
        self.serve({"body_file": str(self.archive), "chunk_delay": 1.0})
        app = self.launch()
        wait_for(lambda: self.archive_requests(), timeout=60, what="the download to start")
        started = time.monotonic()
        self.display.keys("ctrl+q")
        self.assertEqual(app.wait(), 0)
        self.assertLess(time.monotonic() - started, scaled(5), "the program does not wait for the download")
        self.assertEqual(snapshot(self.app), before)
        self.assert_nothing_left_behind()


if __name__ == "__main__":
    unittest.main()
