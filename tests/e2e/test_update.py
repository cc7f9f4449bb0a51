"""The background update, end to end: a 0.1.0 application directory, a local
HTTPS release endpoint announcing 0.2.0, an archive made by tar and signed by
minisign; the directory is replaced while the program runs."""
import base64
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from harness import DemoServer, DisplayTestCase, Program, ScriptedServer, make_certificates, wait_for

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
class BackgroundUpdate(DisplayTestCase):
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

    def launch(self):
        app = Program(self.display, executable=str(self.app / "tamsel_desktop"),
                      env={"TAMSEL_APP_URL": self.page.url, "TMPDIR": str(self.tmp),
                           "SSL_CERT_FILE": str(self.certificates / "ca.pem")})
        self.addCleanup(app.close)
        app.wait_window()
        return app

    def archive_requests(self):
        return [p for p in self.endpoint.paths() if p.endswith(".tar.gz")]

    def assert_nothing_left_behind(self):
        self.assertEqual(sorted(os.listdir(self.tmp)), [])
        self.assertEqual(sorted(os.listdir(self.app.parent)), ["Tamsel"])

    def test_newer_release_replaces_the_directory_while_the_program_runs(self):
        self.serve({"body_file": str(self.archive)})
        app = self.launch()
        wait_for(lambda: (self.app / "marker.txt").exists(), timeout=90, what="the new release in place")
        self.assertIsNone(app.process.poll(), "the program keeps running")
        self.assertEqual(len(self.display.top_level_windows("Tamsel")), 1)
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
        time.sleep(2)
        self.assertEqual(len(self.archive_requests()), 1)
        self.assertEqual(snapshot(self.app), self.release_snapshot)
        self.display.keys("ctrl+q")
        self.assertEqual(again.wait(), 0)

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
                time.sleep(3)  # time enough to verify and install, were it accepted
                self.assertIsNone(app.process.poll())
                self.assertEqual(snapshot(self.app), before)
                self.assert_nothing_left_behind()
                self.display.keys("ctrl+q")
                self.assertEqual(app.wait(), 0)

    def test_quitting_during_a_slow_download_installs_nothing(self):
        before = snapshot(self.app)
        self.serve({"body_file": str(self.archive), "chunk_delay": 1.0})
        app = self.launch()
        wait_for(lambda: self.archive_requests(), timeout=60, what="the download to start")
        time.sleep(1)
        started = time.monotonic()
        self.display.keys("ctrl+q")
        self.assertEqual(app.wait(), 0)
        self.assertLess(time.monotonic() - started, 5, "the program does not wait for the download")
        time.sleep(1)
        self.assertEqual(snapshot(self.app), before)
        self.assert_nothing_left_behind()


if __name__ == "__main__":
    unittest.main()
