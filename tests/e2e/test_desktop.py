"""From a release to a person's desktop without a compiler: the release
archive installs itself for an ordinary user, updates itself and removes
itself; the Debian package installs, starts without asking for updates, and
goes. And one instance at a time."""
import json
import os
import shutil
import socket
import sys
import subprocess
import tempfile
import time
import unittest
import urllib.error
import urllib.request
from pathlib import Path

from harness import (APP_TITLE, ARTIFACTS, ROOT, DemoTestCase, Program, SessionBus, home_env, program, sandbox_env,
                     wait_for)
from test_release import tool
from test_update import UpdateTestCase

BUILD = Path(os.environ.get("TAMSEL_BUILD_DIR", ROOT / "build"))
IDENTIFIER = json.loads((ROOT / "tamsel.conf.json").read_text())["identifier"]
NOBODY = 65534


def snapshot(root):
    return sorted(str(p.relative_to(root)) for p in Path(root).rglob("*"))


def as_ordinary_user(command):
    """The command as nobody when the tests run as root; root would hide permission faults."""
    if os.getuid() != 0:
        return command
    return ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "--", *command]


def hand_over(path):
    """A directory the ordinary user owns, reachable through its parents."""
    path.mkdir(parents=True, exist_ok=True)
    if os.getuid() == 0:
        for parent in [path, *path.parents]:
            if parent == Path("/tmp") or parent == Path("/"):
                break
            parent.chmod(parent.stat().st_mode | 0o755)
        os.chown(path, NOBODY, NOBODY)
    return path


class Installing(UpdateTestCase):
    def staged(self, name, program, strip=True):
        """An application directory as `cmake --install` lays it out, holding `program`, stripped unless told."""
        stage = self.root / name / "Tamsel"
        subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(stage)], check=True, capture_output=True)
        shutil.copy2(program, stage / "tamsel_desktop")
        if strip:
            subprocess.run(["strip", "--strip-unneeded", "--remove-section=.comment", str(stage / "tamsel_desktop")],
                           check=True)
        return stage

    def test_the_release_archive_installs_updates_and_removes_itself(self):
        stage = self.staged("v1", os.environ["TAMSEL_PROGRAM_UPDATE_V1"])
        archive = self.root / "Tamsel-0.1.0.tar.gz"
        tool("pack", stage, "-o", archive)
        unpacked = hand_over(self.root / "download")
        subprocess.run(["tar", "-C", str(unpacked), "-xzf", str(archive)], check=True)
        home = hand_over(self.root / "home")
        tmp = hand_over(self.root / "user-tmp")
        env = {**os.environ, **home_env(home), "TMPDIR": str(tmp)}
        if os.getuid() == 0:
            subprocess.run(["chown", "-R", f"{NOBODY}:{NOBODY}", str(home)], check=True)
        before = snapshot(home)

        installed = subprocess.run(as_ordinary_user([str(unpacked / "Tamsel" / "tamsel_desktop"), "--install"]),
                                   env=env, capture_output=True, text=True)
        self.assertEqual(installed.returncode, 0, installed.stderr)
        directory = home / ".local/opt" / IDENTIFIER
        self.assertIn(str(directory), installed.stdout)
        entry = home / ".local/share/applications" / f"{IDENTIFIER}.desktop"
        metainfo = home / ".local/share/metainfo" / f"{IDENTIFIER}.metainfo.xml"
        self.assertIn(f"Exec={directory}/tamsel_desktop %u\nMimeType=x-scheme-handler/tamsel;\n", entry.read_text())
        for size in (32, 128, 256):
            self.assertTrue((home / f".local/share/icons/hicolor/{size}x{size}/apps/{IDENTIFIER}.png").is_file())
        for check in (["desktop-file-validate", str(entry)], ["appstreamcli", "validate", "--no-net", str(metainfo)]):
            result = subprocess.run(check, capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

        # A release 0.2.0 whose metainfo says so, published with the tool.
        newer = self.staged("v2", os.environ["TAMSEL_PROGRAM_UPDATE_V2"])
        newer_metainfo = newer / "share/metainfo" / metainfo.name
        newer_metainfo.write_text(newer_metainfo.read_text().replace('version="0.1.0"', 'version="0.2.0"'))
        release = self.root / "Tamsel-0.2.0.tar.gz"
        tool("pack", newer, "-o", release)
        tool("sign", release, "-s", os.environ["TAMSEL_UPDATE_KEY"])
        url = f"{self.endpoint.base}/releases/{release.name}"
        tool("manifest", self.root / "latest.json", "--url", url, "--signature", f"{release}.sig")
        self.endpoint.script({"/releases/latest.json": {"body": (self.root / "latest.json").read_text()},
                              f"/releases/{release.name}": {"body_file": str(release)}})

        # Started as the desktop starts it, from its entry, as its user. The
        # graphics stack's shader cache, GLib's settings store and the spell
        # checker's word lists, which every program that uses them shares,
        # stay out of the home.
        certificates = hand_over(self.root / "ca")
        shutil.copy(self.certificates / "ca.pem", certificates / "ca.pem")
        launch_env = {**env, **self.display.env(), **sandbox_env(), "TAMSEL_APP_URL": self.page.url,
                      "SSL_CERT_FILE": str(certificates / "ca.pem"), "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent",
                      "MESA_SHADER_CACHE_DISABLE": "true", "GSETTINGS_BACKEND": "memory",
                      "ENCHANT_CONFIG_DIR": str(hand_over(self.root / "enchant"))}

        def start_from_entry(version):
            subprocess.run(as_ordinary_user(["gio", "launch", str(entry)]), env=launch_env, check=True)
            window = wait_for(lambda: self.display.top_level_windows(APP_TITLE), timeout=30, what="the window")[0]
            wait_for(lambda: f"/releases/latest.json?current={version}" in self.endpoint.paths(), timeout=30,
                     what=f"the check of {version}")
            return window

        window = start_from_entry("0.1.0")
        wait_for(lambda: (directory / "tamsel_desktop").read_bytes() == (newer / "tamsel_desktop").read_bytes(),
                 timeout=90, what="the update in place")
        self.display.focus(window)
        self.display.keys("ctrl+q")
        wait_for(lambda: not self.display.top_level_windows(APP_TITLE), what="the program to end")
        self.assertIn('version="0.1.0"', metainfo.read_text(), "registered as the release that was running")

        painted = len(self.page.reports("painted"))
        window = start_from_entry("0.2.0")
        wait_for(lambda: len(self.page.reports("painted")) > painted, what="the page of the updated program")
        self.display.screenshot(ARTIFACTS / "installed-and-updated.png", window=window)
        wait_for(lambda: 'version="0.2.0"' in metainfo.read_text(), what="the registration of 0.2.0")
        self.display.focus(window)
        self.display.keys("ctrl+q")
        wait_for(lambda: not self.display.top_level_windows(APP_TITLE), what="the program to end")

        removed = subprocess.run(as_ordinary_user([str(directory / "tamsel_desktop"), "--uninstall"]), env=env,
                                 capture_output=True, text=True)
        self.assertEqual(removed.returncode, 0, removed.stderr)
        web_data = {f".local/share/{IDENTIFIER}", f".cache/{IDENTIFIER}"}
        kept = web_data | {".local", ".local/share", ".cache"}
        after = [p for p in snapshot(home) if p not in kept and not any(p.startswith(d + "/") for d in web_data)]
        self.assertEqual(after, before)
        self.assertTrue((home / ".local/share" / IDENTIFIER).is_dir(), "the web data stays")

    def test_the_debian_package_installs_starts_without_asking_and_goes(self):
        # Not stripped (the README's --strip forgotten), with a link of its own.
        stage = self.staged("v1", os.environ["TAMSEL_PROGRAM_UPDATE_V1"], strip=False)
        os.symlink("tamsel_desktop", stage / "tamsel")
        package = self.root / "tamsel-desktop.deb"
        tool("deb", stage, "-o", package, env={"SOURCE_DATE_EPOCH": "1797071400"})
        again = self.root / "again.deb"
        tool("deb", stage, "-o", again, env={"SOURCE_DATE_EPOCH": "1797071400"})
        self.assertEqual(package.read_bytes(), again.read_bytes())
        incomplete = self.root / "incomplete" / "Tamsel"
        shutil.copytree(stage, incomplete)
        (incomplete / "tamsel-app-dir").unlink()
        refused = tool("deb", incomplete, "-o", self.root / "refused.deb", check=False)
        self.assertEqual((refused.returncode, (self.root / "refused.deb").exists()), (1, False))
        self.assertIn("tamsel-app-dir", refused.stderr)
        leaking = self.root / "leaking" / "Tamsel"
        shutil.copytree(stage, leaking, symlinks=True)
        os.symlink("/etc/shadow", leaking / "share" / "secret.txt")
        refused = tool("deb", leaking, "-o", self.root / "refused.deb", check=False)
        self.assertEqual((refused.returncode, (self.root / "refused.deb").exists()), (1, False))
        self.assertIn("outside", refused.stderr)

        lintian = subprocess.run(["lintian", str(package)], capture_output=True, text=True)
        self.assertEqual([l for l in lintian.stdout.splitlines() if l.startswith(("E:", "W:"))], [], lintian.stdout)
        info = subprocess.run(["dpkg-deb", "--info", str(package)], capture_output=True, text=True, check=True).stdout
        depends = next(l for l in info.splitlines() if l.startswith(" Depends: "))
        named = {part.split()[0] for part in depends[len(" Depends: "):].split(", ")}
        self.assertIn("libwebkitgtk-6.0-4", named)
        runtime = set((ROOT / "packaging/runtime-packages").read_text().split())
        base = {"libc6", "libgcc-s1", "libstdc++6", "libglib2.0-0"}  # every GTK program's, through libgtk-4-1
        self.assertEqual(named - runtime - base, set(), "the README's list lacks what the program links")

        # Installed and removed in a throwaway root, so that this machine's own packages stay as they are.
        system = self.root / "system"
        (system / "var/lib/dpkg/info").mkdir(parents=True)
        (system / "var/lib/dpkg/updates").mkdir()
        (system / "var/lib/dpkg/status").touch()
        dpkg = ["dpkg", f"--root={system}", "--force-depends", "--force-script-chrootless", "--force-not-root"]
        subprocess.run([*dpkg, "-i", str(package)], check=True, capture_output=True)
        program = system / "opt" / IDENTIFIER / "tamsel_desktop"
        self.assertTrue(os.access(program, os.X_OK))
        self.assertEqual(os.readlink(program.parent / "tamsel"), "tamsel_desktop")
        verified = subprocess.run([*dpkg, "--verify", "tamsel-desktop"], capture_output=True, text=True)
        self.assertEqual((verified.returncode, verified.stdout), (0, ""), verified.stderr)
        self.assertFalse((program.parent / "tamsel-app-dir").exists(), "the package manager owns these files")
        entry = (system / "usr/share/applications" / f"{IDENTIFIER}.desktop").read_text()
        self.assertIn(f"Exec=/opt/{IDENTIFIER}/tamsel_desktop %u\nMimeType=x-scheme-handler/tamsel;\n", entry)

        app = self.launch(executable=program, env={"TAMSEL_LOG": "debug"})
        wait_for(lambda: "tamsel debug: no update check" in app.stderr(), what="the updater to stand down")
        app.wait_updater_idle()
        self.display.keys("ctrl+q")
        self.assertEqual(app.wait(), 0)
        self.assertEqual(self.endpoint.paths(), [], "no update is asked for")
        said = [l for l in app.stderr().splitlines() if l.startswith("tamsel debug: no update check")]
        self.assertEqual(len(said), 1, app.stderr())

        subprocess.run([*dpkg, "-r", "tamsel-desktop"], check=True, capture_output=True)
        self.assertEqual([p for p in snapshot(system) if not p.startswith("var")], [])

    @unittest.skipUnless(os.getuid() == 0 and shutil.which("apt-ftparchive") and shutil.which("nginx"),
                         "needs root, apt-ftparchive and nginx")
    def test_package_installs_update_from_a_signed_apt_repository(self):
        # A publisher's key, a repository served by nginx on loopback, and apt with a configuration of its
        # own: these sources, lists and cache, and dpkg in a throwaway root that knows this machine's
        # packages, so that neither the machine's sources nor its packages change.
        gnupg = self.root / "gnupg"
        gnupg.mkdir(mode=0o700)
        publisher = {"GNUPGHOME": str(gnupg)}
        subprocess.run(["gpg", "--batch", "--passphrase", "", "--quick-gen-key", "Tamsel releases <releases@tamsel.example>",
                        "ed25519", "sign", "never"], env={**os.environ, **publisher}, check=True, capture_output=True)
        key = self.root / "key.asc"
        key.write_bytes(subprocess.run(["gpg", "--armor", "--export", "releases@tamsel.example"],
                                       env={**os.environ, **publisher}, check=True, capture_output=True).stdout)
        repository = self.root / "repository"
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        address = f"http://127.0.0.1:{port}/"
        nginx_conf = self.root / "nginx.conf"
        nginx_conf.write_text(f"""daemon off; user root; worker_processes 1; pid {self.root}/nginx.pid; error_log {self.root}/nginx.log;
events {{}} http {{ access_log off; server {{ listen 127.0.0.1:{port}; root {repository}; }} }}""")
        repository.mkdir()
        nginx = subprocess.Popen(["nginx", "-p", str(self.root), "-c", str(nginx_conf)], stderr=subprocess.DEVNULL)
        self.addCleanup(nginx.wait)
        self.addCleanup(nginx.terminate)

        def publish(name, program):
            package = self.root / f"{name}.deb"
            tool("deb", self.staged(name, program), "-o", package, "--apt-source", address, "--apt-key", key)
            tool("apt-repo", repository, package, "--key", "releases@tamsel.example", env=publisher)
        publish("v1", os.environ["TAMSEL_PROGRAM_UPDATE_V1"])

        system, apt = self.root / "system", self.root / "apt"
        (system / "var/lib/dpkg/info").mkdir(parents=True)
        (system / "var/lib/dpkg/updates").mkdir()
        shutil.copy("/var/lib/dpkg/status", system / "var/lib/dpkg/status")
        for part in ("sources", "parts", "preferences", "lists/partial", "cache/archives/partial", "log"):
            (apt / part).mkdir(parents=True)
        (apt / "sources/tamsel.sources").write_text(
            f"Types: deb\nURIs: {address}\nSuites: ./\nSigned-By: {repository / 'archive-key.asc'}\n")
        (apt / "apt.conf").write_text(f"""Dir::Etc::sourcelist "/dev/null"; Dir::Etc::sourceparts "{apt}/sources";
Dir::Etc::parts "{apt}/parts"; Dir::Etc::preferencesparts "{apt}/preferences"; Dir::State::Lists "{apt}/lists";
Dir::State::status "{system}/var/lib/dpkg/status"; Dir::Cache "{apt}/cache"; Dir::Log "{apt}/log";
DPkg::Options {{ "--root={system}"; "--force-script-chrootless"; "--log={apt}/log/dpkg.log"; }};
Debug::NoLocking "true"; APT::Sandbox::User "root";""")

        def apt_get(*args):
            return subprocess.run(["apt-get", "-y", *args], env={**os.environ, "APT_CONFIG": str(apt / "apt.conf")},
                                  capture_output=True, text=True)

        def installed():
            status = subprocess.run(["dpkg", f"--root={system}", "-s", "tamsel-desktop"], capture_output=True, text=True)
            return next((l.split()[1] for l in status.stdout.splitlines() if l.startswith("Version:")), None)
        wait_for(lambda: apt_get("update").returncode == 0, what="the repository, served")
        self.assertEqual(apt_get("install", "tamsel-desktop").returncode, 0)
        self.assertEqual(installed(), "0.1.0")
        source = system / "etc/apt/sources.list.d/tamsel-desktop.sources"
        self.assertEqual(source.read_text(), f"Types: deb\nURIs: {address}\nSuites: ./\n"
                                             "Signed-By: /usr/share/keyrings/tamsel-desktop-archive-keyring.asc\n")
        self.assertEqual((system / "usr/share/keyrings/tamsel-desktop-archive-keyring.asc").read_bytes(), key.read_bytes())

        publish("v2", os.environ["TAMSEL_PROGRAM_UPDATE_V2"])
        self.assertEqual(apt_get("update").returncode, 0)
        self.assertEqual(apt_get("upgrade").returncode, 0)
        self.assertEqual(installed(), "0.2.0")

        # An index whose signature no longer holds is refused, and the one before it stays.
        in_release = repository / "InRelease"
        text = in_release.read_text()
        at = text.index("SHA256:\n ") + len("SHA256:\n ")
        in_release.write_text(text[:at] + ("0" if text[at] != "0" else "1") + text[at + 1:])
        later = in_release.stat().st_mtime + 60  # newer than what apt holds, to the second that HTTP dates have
        os.utime(in_release, (later, later))
        refused = apt_get("update")
        self.assertIn("BADSIG", refused.stdout + refused.stderr)
        self.assertEqual(installed(), "0.2.0")

        self.assertEqual(apt_get("purge", "tamsel-desktop").returncode, 0)
        self.assertIsNone(installed())
        self.assertFalse(source.exists(), "the purge takes the source along")


class OneInstance(DemoTestCase):
    def test_links_into_the_app_open_its_pages_in_the_one_window(self):
        bus = SessionBus()
        self.addCleanup(bus.close)
        env = {"TAMSEL_APP_URL": self.server.url, **self.handler.env(), **bus.env(), "TAMSEL_LOG": "debug"}
        # Not running: the program starts on the link's page.
        first = Program(self.display, args=["tamsel://open/app?from=link#top"], env=env)
        self.addCleanup(first.close)
        self.window = first.wait_window()
        wait_for(lambda: self.shown() == ["/app"], what="the link's page")
        self.assertIn("/app?from=link", self.server.paths())

        def launch(link):
            later = Program(self.display, args=[link], env=env)
            self.addCleanup(later.close)
            self.assertEqual(later.wait(), 0)
            return later.stderr()
        # Running: a later launch hands its link over, and the page is asked before it is left.
        self.focus_field("notes")
        self.display.type("unsaved")
        wait_for(lambda: [r for r in self.server.reports("notes") if r["text"] == "unsaved"], what="the notes")
        said = launch("tamsel://open/user-settings")
        self.assertIn("asked to come to the front", said)
        self.assertIn("and to open tamsel://open/user-settings", said)
        question = wait_for(lambda: self.display.top_level_windows("Leave Page\\?"), what="the page's question")
        self.display.wait_active(question[0])
        self.display.keys("alt+l")  # Leave Page
        wait_for(lambda: self.shown()[-1:] == ["/user-settings"], what="the linked page")

        # Odd links, and a flood of them straight to the program's bus name, open nothing else.
        launch("tamsel://open//evil.example/x")
        wait_for(lambda: "not opening the link tamsel://open//evil.example/x" in first.stderr(), what="the refusal")
        flood = ("import sys\nfrom gi.repository import Gio, GLib\n"
                 "bus = Gio.bus_get_sync(Gio.BusType.SESSION)\n"
                 "for i in range(100):\n"
                 "    bus.call_sync(sys.argv[1], sys.argv[2], 'org.gtk.Actions', 'Activate',\n"
                 "        GLib.Variant('(sava{sv})', ('hand-over', [GLib.Variant('(ss)', (f'tamsel://open/app?n={i}', ''))], {})),\n"
                 "        None, Gio.DBusCallFlags.NONE, 5000, None)\n")
        subprocess.run(["/usr/bin/python3", "-c", flood, IDENTIFIER, "/" + IDENTIFIER.replace(".", "/")],
                       env={**os.environ, **bus.env()}, check=True, timeout=60)
        wait_for(lambda: "/app?n=99" in self.server.paths(), timeout=60, what="the last link's page",
                 said=first.stderr)
        shown = len(self.shown())
        self.display.keys("ctrl+r")
        wait_for(lambda: len(self.shown()) > shown, what="the window, still answering")
        self.assertEqual(self.display.top_level_windows(APP_TITLE), [self.window], "one window")
        self.assertNotIn("evil.example", " ".join(self.server.paths()))

    def test_signing_in_through_the_browser_comes_back_to_the_window(self):
        bus = SessionBus()
        self.addCleanup(bus.close)
        self.handler.browse()
        self.handler.register_links(program())
        home = Path(tempfile.mkdtemp(prefix="tamsel-user-"))
        self.addCleanup(shutil.rmtree, home, ignore_errors=True)

        def signed_in(since):
            return [e for e in self.server.entries()[since:] if e.get("path") == "/" and "tamsel_login" in e["cookie"]]
        app = self.start(env=bus.env(), home=home)
        self.click_element("sign-in-provider")
        wait_for(lambda: signed_in(0), what="the window, signed in")
        link = [address for address in self.handler.received() if address.startswith("tamsel:")]
        self.assertEqual(len(link), 1, self.handler.received())
        version = json.loads((ROOT / "tamsel.conf.json").read_text())["version"]
        started = [e for e in self.server.entries() if e.get("path") == "/auth/start"]
        self.assertIn(f" Tamsel/{version}", started[0]["user_agent"])
        at = self.server.entries().index(signed_in(0)[0])
        wait_for(lambda: self.server.reports("painted", since=at), what="the page, signed in, on screen")
        self.display.screenshot(ARTIFACTS / "signed-in-through-the-browser.png", window=self.window)
        self.display.keys("ctrl+q")
        self.assertEqual(app.wait(), 0)
        since = len(self.server.entries())
        app = self.start(env=bus.env(), home=home)
        self.assertTrue(signed_in(since), "the login outlived the program")
        self.display.keys("ctrl+q")
        self.assertEqual(app.wait(), 0)

        # Another window's sign-in, and this one's again: both are refused, and it stays signed out.
        jar = urllib.request.HTTPCookieProcessor()
        started = json.loads(urllib.request.build_opener(jar).open(
            urllib.request.Request(self.server.url + "auth/start", method="POST")).read())
        class Stay(urllib.request.HTTPRedirectHandler):
            def redirect_request(self, *args):
                return None
        try:
            urllib.request.build_opener(Stay).open(started["authorize"])
            self.fail("the provider sent no code")
        except urllib.error.HTTPError as answer:
            foreign = answer.headers["Location"]
        since = len(self.server.entries())
        self.start(env=bus.env())
        for replayed in (link[0], foreign):
            later = Program(self.display, args=[replayed], env={**self.handler.env(), **bus.env()})
            self.addCleanup(later.close)
            self.assertEqual(later.wait(), 0)
        wait_for(lambda: len([e for e in self.server.entries()[since:] if e.get("auth") == "refused"]) == 2,
                 what="both refusals")
        self.assertFalse(signed_in(since))
        self.assertNotIn("signed-in", [e.get("auth") for e in self.server.entries()[since:]])

    def test_a_second_launch_brings_the_first_to_the_front(self):
        bus = SessionBus()
        self.addCleanup(bus.close)
        on_bus = bus.env()
        first = self.start(env={**on_bus, "TAMSEL_LOG": "debug"})

        second = Program(self.display, env={"TAMSEL_APP_URL": self.server.url + "app", **on_bus})
        self.addCleanup(second.close)
        self.assertEqual(second.wait(timeout=10), 0)
        self.assertIn("TAMSEL_APP_URL was ignored", second.stderr())
        wait_for(lambda: "a later launch asked for the window" in first.stderr(), what="the first to hear of it")
        self.assertEqual(self.display.shown_windows(), [self.window], "the first window is the only one")
        self.assertNotIn("/app", self.server.paths())
        self.assertIsNone(first.process.poll())


if __name__ == "__main__":
    unittest.main()
