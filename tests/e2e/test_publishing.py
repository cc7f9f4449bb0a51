"""Publishing to many installs, end to end with the real program and a test
endpoint: a staged rollout, a delta instead of the whole release (and the
whole release when the delta cannot apply), and checks that are conditional
and leave a server alone when it asks."""
import json
import os
import shutil
import subprocess
import unittest
from pathlib import Path

from harness import wait_for
from test_release import tool
from test_update import UpdateTestCase, make_app


class Publishing(UpdateTestCase):
    def setUp(self):
        super().setUp()
        self.key = os.environ["TAMSEL_UPDATE_KEY"]
        self.home = self.root / "home"
        self.home.mkdir()

    def published_release(self, name, program):
        """An application directory with `program`, packed and signed by the tool."""
        staged = self.root / name / "Tamsel"
        make_app(staged, program)
        (staged / "notes.txt").write_text("the same in every release\n" * 200)
        archive = self.root / f"{name}.tar.gz"
        tool("pack", staged, "-o", archive, env={"SOURCE_DATE_EPOCH": "1797071400"})
        tool("sign", archive, "-s", self.key)
        return archive

    def publish(self, archive, *options, files=()):
        """The manifest for `archive` on the endpoint, with `options` for the tool, and `files` served too."""
        manifest = self.root / "latest.json"
        manifest.unlink(missing_ok=True)
        tool("manifest", manifest, "--url", f"{self.endpoint.base}/releases/{archive.name}", "--signature",
             f"{archive}.sig", *options)
        script = {"/releases/latest.json": {"body": manifest.read_text()}}
        for served in (archive, *files):
            script[f"/releases/{served.name}"] = {"body_file": str(served)}
        self.endpoint.script(script)

    def run_once(self, wait_until=None, env=None):
        """A start of the installed program, until `wait_until` holds and its update round has ended, and its end."""
        app = self.launch(env={"TAMSEL_LOG": "debug", **(env or {})}, home=self.home)
        if wait_until:
            wait_for(wait_until, timeout=90, what="the update", said=app.stderr)
        app.wait_updater_idle()
        self.display.keys("ctrl+q")
        self.assertEqual(app.wait(), 0)
        return app.stderr()

    def installed_is(self, program):
        return (self.app / "tamsel_desktop").read_bytes() == Path(program).read_bytes()

    def test_a_staged_rollout_reaches_only_its_share(self):
        archive = self.published_release("v2", os.environ["TAMSEL_PROGRAM_UPDATE_V2"])
        self.publish(archive, "--rollout", "0")
        said = self.run_once()
        self.assertIn("0.2.0 is offered to 0% of installs, not yet to this one", said)
        self.assertEqual(self.archive_requests(), [])
        self.publish(archive, "--rollout", "100")
        self.run_once(wait_until=lambda: self.installed_is(os.environ["TAMSEL_PROGRAM_UPDATE_V2"]))

    def test_a_delta_updates_with_a_fraction_of_the_bytes_and_the_whole_release_is_the_fallback(self):
        shutil.rmtree(self.app)
        before = self.published_release("v1", os.environ["TAMSEL_PROGRAM_UPDATE_V1"])
        shutil.copytree(self.root / "v1" / "Tamsel", self.app, symlinks=True)  # installed from that release
        after = self.published_release("v2", os.environ["TAMSEL_PROGRAM_UPDATE_V2"])
        made = tool("delta", before, after, "-s", self.key).stdout.splitlines()
        delta = self.root / os.path.basename(made[0])
        self.assertLessEqual(delta.stat().st_size, after.stat().st_size / 10, made[2])
        self.publish(after, "--delta", f"{delta}={self.endpoint.base}/releases/{delta.name}", files=[delta])
        pristine = self.root / "pristine"
        shutil.copytree(self.app, pristine, symlinks=True)

        said = self.run_once(wait_until=lambda: self.installed_is(os.environ["TAMSEL_PROGRAM_UPDATE_V2"]))
        self.assertIn("from a delta", said)
        self.assertIn(f"/releases/{delta.name}", self.endpoint.paths())
        self.assertEqual(self.archive_requests(), [], "the whole release is not fetched")
        self.assertTrue((self.app / "notes.txt").exists())

        # A file of the user's own in the installed directory: the delta cannot apply, the whole release can.
        shutil.rmtree(self.app)
        shutil.copytree(pristine, self.app, symlinks=True)
        (self.app / "added.txt").write_text("mine\n")
        said = self.run_once(wait_until=lambda: self.installed_is(os.environ["TAMSEL_PROGRAM_UPDATE_V2"]))
        self.assertIn("the installed directory is not the release it was made from", said)
        self.assertEqual(len(self.archive_requests()), 1)

        # An installation that fails (here, a full disk) ends the update: the whole release is not tried.
        if os.getuid() != 0:
            return
        shutil.rmtree(self.app)
        room = sum(f.stat().st_size for f in pristine.rglob("*") if f.is_file()) + (1 << 20)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={room}", "tmpfs", str(self.app.parent)]).returncode:
            return
        self.addCleanup(subprocess.run, ["umount", "-l", str(self.app.parent)])
        shutil.copytree(pristine, self.app, symlinks=True)
        said = self.run_once()
        self.assertIn("update installation failed", said)
        self.assertEqual(len(self.archive_requests()), 1, "no second try in the same run")
        self.assertFalse(self.installed_is(os.environ["TAMSEL_PROGRAM_UPDATE_V2"]))

    def test_checks_are_conditional_and_leave_a_server_alone_when_it_asks(self):
        manifest = {"version": "0.1.0", "url": f"{self.endpoint.base}/none", "signature": "unused"}
        self.endpoint.script({"/releases/latest.json": {"body": json.dumps(manifest), "etag": '"r1"', "gzip": True}})
        self.run_once()
        self.run_once()
        checks = [r for r in self.endpoint.requests() if r["path"].startswith("/releases/latest.json")]
        self.assertEqual(len(checks), 2)
        self.assertNotIn("If-None-Match", checks[0]["headers"])
        self.assertEqual(checks[1]["headers"].get("If-None-Match"), '"r1"')
        self.assertIn("gzip", checks[0]["headers"].get("Accept-Encoding", ""))

        self.endpoint.script({"/releases/latest.json": {"status": 503, "headers": {"Retry-After": "3600"}}})
        self.run_once()
        said = self.run_once()
        self.assertEqual(len([p for p in self.endpoint.paths() if p.startswith("/releases/latest.json")]), 3)
        self.assertIn("every endpoint asked to be left alone for now", said)


if __name__ == "__main__":
    unittest.main()
