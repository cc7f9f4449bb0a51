"""tamsel-release: releases it makes are installed by the real program, its
keys and signatures agree with the minisign command, and its check names the
step where a published release fails."""
import base64
import json
import os
import shutil
import stat
import subprocess
import time
import unittest

from harness import wait_for
from test_update import MARK, UpdateTestCase, make_app, snapshot

TOOL = os.environ.get("TAMSEL_RELEASE_TOOL", "")


def tool(*args, stdin=None, check=True, env=None):
    result = subprocess.run([TOOL, *map(str, args)], input=stdin, capture_output=True, text=True,
                            env={**os.environ, **(env or {})})
    if check and result.returncode != 0:
        raise AssertionError(f"tamsel-release {' '.join(map(str, args))}: {result.stderr}")
    return result


class Release(UpdateTestCase):
    def setUp(self):
        super().setUp()
        self.key = os.environ["TAMSEL_UPDATE_KEY"]  # made by the minisign command, without a password
        self.public_key = self.key.replace("key.sec", "key.pub")

    def released(self, app_directory, name="release"):
        """pack and sign, as a publisher would: the archive and its .sig."""
        archive = self.root / f"{name}.tar.gz"
        tool("pack", app_directory, "-o", archive)
        tool("sign", archive, "-s", self.key)
        return archive, archive.with_name(archive.name + ".sig")

    def publish(self, archive, signature, manifest=None):
        """manifest, and the endpoint serving it with the archive."""
        manifest = manifest or self.root / "latest.json"
        url = f"{self.endpoint.base}/releases/{archive.name}"
        tool("manifest", manifest, "--url", url, "--signature", signature, "--notes", "Made by the tool.")
        self.endpoint.script({"/releases/latest.json": {"body": manifest.read_text()},
                              f"/releases/{archive.name}": {"body_file": str(archive)}})

    def test_a_release_made_only_by_the_tool_is_installed(self):
        staged = self.root / "staged" / "Tamsel"
        make_app(staged, os.environ["TAMSEL_PROGRAM_UPDATE_V2"])
        (staged / "notes.txt").write_text("release 0.2.0\n")
        archive, signature = self.released(staged)
        self.assertIn("version:0.2.0", signature.read_text())
        verified = subprocess.run(["minisign", "-Vm", str(archive), "-x", str(signature), "-p", self.public_key],
                                  capture_output=True, text=True)
        self.assertEqual(verified.returncode, 0, verified.stderr)
        self.publish(archive, signature)
        self.assertEqual(tool("check", "--config", os.environ["TAMSEL_UPDATE_CONFIG"], "--running", "0.1.0",
                              env={"SSL_CERT_FILE": str(self.certificates / "ca.pem")}).returncode, 0)

        app = self.launch()
        wait_for(lambda: (self.app / "notes.txt").exists(), timeout=90, what="the release in place")
        self.assertEqual(snapshot(self.app), snapshot(staged))
        self.display.keys("ctrl+q")
        self.assertEqual(app.wait(), 0)

    def test_keys_of_either_tool_work_with_the_other(self):
        staged = self.root / "staged" / "Tamsel"
        make_app(staged, os.environ["TAMSEL_PROGRAM_UPDATE_V2"])
        archive = self.root / "release.tar.gz"
        tool("pack", staged, "-o", archive)
        keys = self.root / "keys"
        keys.mkdir()
        subprocess.run(["minisign", "-G", "-p", keys / "m.pub", "-s", keys / "m.key"], input="secret\nsecret\n",
                       text=True, check=True, capture_output=True)
        printed = tool("keygen", "-s", keys / "t.key", "-p", keys / "t.pub", stdin="tool secret\n").stdout.strip()
        self.assertEqual(base64.b64decode(printed), (keys / "t.pub").read_bytes(), "printed as `pubkey` takes it")
        tool("keygen", "-s", keys / "u.key", "-p", keys / "u.pub", "--no-password")
        self.assertEqual({f.name: stat.S_IMODE(f.stat().st_mode) for f in sorted(keys.glob("[tu].*"))},
                         {"t.key": 0o600, "t.pub": 0o644, "u.key": 0o600, "u.pub": 0o644})
        cases = {"minisign's, with a password": ("m", "secret\n"), "the tool's, with a password": ("t", "tool secret\n"),
                 "the tool's, without": ("u", None)}
        for name, (key, password) in cases.items():
            with self.subTest(name):
                signature = self.root / f"{key}.sig"
                tool("sign", archive, "-s", keys / f"{key}.key", "-o", signature, stdin=password)
                verified = subprocess.run(["minisign", "-Vm", archive, "-x", signature, "-p", keys / f"{key}.pub"],
                                          capture_output=True, text=True)
                self.assertEqual(verified.returncode, 0, verified.stderr)
        wrong = tool("sign", archive, "-s", keys / "m.key", "-o", self.root / "x.sig", stdin="guess\n", check=False)
        self.assertEqual((wrong.returncode, wrong.stderr.strip()), (1, "tamsel-release: wrong password for the secret key"))

    def test_check_names_the_step_that_fails(self):
        staged = self.root / "staged" / "Tamsel"
        make_app(staged, os.environ["TAMSEL_PROGRAM_UPDATE_V2"])
        archive, good_signature = self.released(staged)
        incomplete_dir = self.root / "staged-incomplete" / "Tamsel"
        shutil.copytree(staged, incomplete_dir)
        (incomplete_dir / MARK).unlink()
        incomplete = self.root / "incomplete.tar.gz"
        subprocess.run(["tar", "-C", str(incomplete_dir.parent), "-czf", str(incomplete), "Tamsel"], check=True)
        # The same program, marked as built for another machine (ELF e_machine 183, aarch64; or 62, x86_64).
        foreign_dir = self.root / "staged-foreign" / "Tamsel"
        shutil.copytree(staged, foreign_dir)
        program = bytearray((foreign_dir / "tamsel_desktop").read_bytes())
        program[18:20] = (62 if program[18:20] == (183).to_bytes(2, "little") else 183).to_bytes(2, "little")
        (foreign_dir / "tamsel_desktop").write_bytes(program)
        foreign = self.root / "foreign.tar.gz"
        subprocess.run(["tar", "-C", str(foreign_dir.parent), "-czf", str(foreign), "Tamsel"], check=True)
        other = self.root / "other"
        other.mkdir()
        subprocess.run(["minisign", "-G", "-W", "-p", other / "key.pub", "-s", other / "key.sec"], check=True,
                       capture_output=True)

        def minisign_signature(file, key, comment):
            out = self.root / "made.sig"
            subprocess.run(["minisign", "-S", "-s", key, "-m", file, "-x", out, "-t", comment], check=True,
                           capture_output=True)
            return base64.b64encode(out.read_bytes()).decode()

        def manifest(version, signature, path="/releases/release.tar.gz"):
            entry = {"url": f"{self.endpoint.base}{path}", "signature": signature}
            return {"body": json.dumps({"version": version, "platforms": {"linux-x86_64-app": entry}})}

        good = base64.b64encode(good_signature.read_bytes()).decode()
        cases = {
            "a manifest version other than the archive's":
                (manifest("0.3.0", minisign_signature(archive, self.key, "version:0.3.0")), "program"),
            "a program for another machine":
                (manifest("0.2.0", minisign_signature(foreign, self.key, "version:0.2.0"), "/releases/foreign.tar.gz"),
                 "program"),
            "a signature by another key":
                (manifest("0.2.0", minisign_signature(archive, other / "key.sec", "version:0.2.0")), "signature"),
            "a signature without version:":
                (manifest("0.2.0", minisign_signature(archive, self.key, "timestamp:1\tfile:release.tar.gz")),
                 "signature"),
            "an incomplete application":
                (manifest("0.2.0", minisign_signature(incomplete, self.key, "version:0.2.0"),
                          "/releases/incomplete.tar.gz"), "archive"),
            "an archive that breaks off": (manifest("0.2.0", good, "/releases/broken.tar.gz"), "download"),
            "an endpoint answering 204": ({"status": 204}, "manifest"),
        }
        for name, (answer, step) in cases.items():
            with self.subTest(name):
                self.endpoint.script({
                    "/releases/latest.json": answer,
                    "/releases/release.tar.gz": {"body_file": str(archive)},
                    "/releases/incomplete.tar.gz": {"body_file": str(incomplete)},
                    "/releases/foreign.tar.gz": {"body_file": str(foreign)},
                    "/releases/broken.tar.gz": {"body_file": str(archive), "truncate_after": 100000}})
                result = tool("check", "--config", os.environ["TAMSEL_UPDATE_CONFIG"], "--running", "0.1.0",
                              check=False, env={"SSL_CERT_FILE": str(self.certificates / "ca.pem")})
                self.assertEqual(result.returncode, 1, result.stdout)
                last = result.stdout.strip().splitlines()[-1]
                self.assertTrue(last.startswith(step + " "), result.stdout)
                self.assertIn("FAILED", last)
                if name == "an endpoint answering 204":
                    self.assertIn("no update offered", last)

    def test_packing_is_reproducible_and_refuses_an_incomplete_application(self):
        staged = self.root / "staged" / "Tamsel"
        make_app(staged, os.environ["TAMSEL_PROGRAM_UPDATE_V2"])
        (staged / "lib").mkdir()
        (staged / "lib" / "data").write_text("x" * 1000)
        os.symlink("lib/data", staged / "data-link")
        packs = []
        for attempt in range(2):
            out = self.root / f"pack{attempt}.tar.gz"
            tool("pack", staged, "-o", out, env={"SOURCE_DATE_EPOCH": "1797071400"})
            packs.append(out.read_bytes())
            time.sleep(1.1)  # a second apart: no time of packing may get in
        self.assertEqual(packs[0], packs[1])
        # Given through a link, the directory it names is packed, not the link.
        os.symlink(staged, self.root / "linked")
        tool("pack", self.root / "linked", "-o", self.root / "linked.tar.gz", env={"SOURCE_DATE_EPOCH": "1797071400"})
        self.assertEqual((self.root / "linked.tar.gz").read_bytes(), packs[0])
        (staged / MARK).unlink()
        refused = tool("pack", staged, "-o", self.root / "refused.tar.gz", check=False)
        self.assertEqual(refused.returncode, 1)
        self.assertIn("tamsel-app-dir", refused.stderr)
        self.assertFalse((self.root / "refused.tar.gz").exists())


if __name__ == "__main__":
    unittest.main()
