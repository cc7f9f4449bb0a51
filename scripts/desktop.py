#!/usr/bin/env python3
"""Installs the program for the user as a desktop application, or removes it.

  desktop.py install BUILD DIR    lays out the application directory of the
                                  build at DIR and registers it: a desktop
                                  entry, icons in the hicolor theme and an
                                  AppStream metainfo file, all under the
                                  user's data directory
  desktop.py uninstall CONFIG DIR [--purge]
                                  removes exactly those (for the program built
                                  with the configuration document CONFIG), and
                                  with --purge the program's web data (logins,
                                  storage, cache)

Everything is named after the configuration's identifier. The desktop entry
starts DIR's program, so it starts whatever release the updater put there."""
import datetime
import json
import os
import shutil
import struct
import subprocess
import sys
from pathlib import Path
from xml.sax.saxutils import escape

MARK = "tamsel-app-dir"
CACHES = ("icon-theme.cache", "mimeinfo.cache")


def xdg(variable, default):
    value = os.environ.get(variable)
    return Path(value) if value and os.path.isabs(value) else Path.home() / default


def png_size(path):
    header = path.read_bytes()[:24]
    if header[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", header[16:24])


def build_info(build):
    """What the build says of the program."""
    return json.loads((Path(build) / "desktop.json").read_text(encoding="utf-8"))


def config_info(config):
    """What uninstalling needs, from the configuration document alone."""
    document = json.loads(Path(config).read_text(encoding="utf-8"))
    return {"identifier": document["identifier"], "name": document["productName"],
            "executable": "tamsel_desktop", "config": str(Path(config).absolute())}


class Layout:
    """Where install puts each file."""

    def __init__(self, info, directory):
        self.info = info
        self.id = self.info["identifier"]
        self.directory = Path(directory).absolute()
        self.data = xdg("XDG_DATA_HOME", ".local/share")
        self.entry = self.data / "applications" / f"{self.id}.desktop"
        self.metainfo = self.data / "metainfo" / f"{self.id}.metainfo.xml"
        self.theme = self.data / "icons" / "hicolor"
        self.web_data = [self.data / self.id, xdg("XDG_CACHE_HOME", ".cache") / self.id]

    def icons(self):
        """(source PNG, installed path) for the 32, 128 and 256 pixel icons the configuration names."""
        config = Path(self.info["config"])
        document = json.loads(config.read_text(encoding="utf-8"))
        out = {}
        for name in document.get("bundle", {}).get("icon", []):
            source = config.parent / name
            size = png_size(source) if source.suffix.lower() == ".png" else None
            if size and size[0] == size[1] and size[0] in (32, 128, 256):
                out[size[0]] = (source, self.theme / f"{size[0]}x{size[0]}" / "apps" / f"{self.id}.png")
        return [out[size] for size in sorted(out)]

    def program(self):
        return self.directory / self.info["executable"]


def exec_argument(path):
    """A desktop entry Exec argument, quoted as the desktop entry format asks when it needs to be."""
    text = str(path)
    if not any(c in text for c in ' \t\n"\'\\><~|&;$*?#()`%'):
        return text
    quoted = "".join("\\" + c if c in '"`$\\' else c for c in text)
    return '"' + quoted.replace("%", "%%") + '"'


def desktop_entry(layout):
    return (f"[Desktop Entry]\n"
            f"Type=Application\n"
            f"Name={layout.info['name']}\n"
            f"Comment={layout.info['description']}\n"
            f"Exec={exec_argument(layout.program())}\n"
            f"Icon={layout.id}\n"
            f"Terminal=false\n"
            f"Categories=Network;\n"
            f"StartupNotify=true\n"
            f"StartupWMClass={layout.id}\n")


def metainfo(layout):
    name, summary = escape(layout.info["name"]), escape(layout.info["description"])
    today = datetime.date.today().isoformat()
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<component type="desktop-application">
  <id>{escape(layout.id)}</id>
  <metadata_license>CC0-1.0</metadata_license>
  <name>{name}</name>
  <summary>The {name} web app in a native desktop window</summary>
  <description>
    <p>{summary}. It shows the web app in one window with a menu bar and shortcuts, sends links to
    other sites to the default browser and updates itself from signed releases.</p>
  </description>
  <launchable type="desktop-id">{escape(layout.id)}.desktop</launchable>
  <provides>
    <binary>{escape(layout.info["executable"])}</binary>
  </provides>
  <releases>
    <release version="{escape(layout.info["version"])}" date="{today}"/>
  </releases>
  <content_rating type="oars-1.1"/>
</component>
"""


def refresh(layout):
    """The desktop's caches, where their tools exist."""
    if shutil.which("update-desktop-database") and layout.entry.parent.is_dir():
        subprocess.run(["update-desktop-database", "-q", str(layout.entry.parent)], check=False)
    for tool in ("gtk-update-icon-cache", "gtk4-update-icon-cache"):
        if shutil.which(tool) and layout.theme.is_dir():
            subprocess.run([tool, "-q", "-t", "-f", str(layout.theme)], check=False)
            break


def install(layout, build):
    program = layout.program()
    if layout.directory.exists() and any(layout.directory.iterdir()) and not (layout.directory / MARK).is_file():
        sys.exit(f"{layout.directory} holds files that are not a Tamsel application; choose another directory")
    layout.directory.mkdir(parents=True, exist_ok=True)
    subprocess.run(["cmake", "--install", str(build), "--prefix", str(layout.directory), "--strip"], check=True,
                   stdout=subprocess.DEVNULL)
    for path, text in ((layout.entry, desktop_entry(layout)), (layout.metainfo, metainfo(layout))):
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_text(text, encoding="utf-8")
    for source, target in layout.icons():
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(source, target)
    refresh(layout)
    print(f"Installed {program}; it is in the desktop's application menu as {layout.info['name']}.")


def prune(directory, stop):
    """Removes `directory` and its parents up to `stop` while they hold nothing
    but the caches that the refresh writes."""
    while directory != stop and stop in directory.parents and directory.is_dir():
        entries = list(directory.iterdir())
        if any(entry.name not in CACHES for entry in entries):
            return
        for entry in entries:
            entry.unlink()
        directory.rmdir()
        directory = directory.parent


def uninstall(layout, purge):
    if (layout.directory / MARK).is_file():
        for path in [layout.directory, *layout.directory.rglob("*")]:
            if path.is_dir() and not path.is_symlink():
                path.chmod(0o755)  # read-only directories of a release go too
        shutil.rmtree(layout.directory)
    elif layout.directory.exists():
        sys.exit(f"{layout.directory} is not a Tamsel application; it stays")
    removed = [layout.entry, layout.metainfo] + [target for _, target in layout.icons()]
    for path in removed:
        path.unlink(missing_ok=True)
    refresh(layout)
    home = Path.home()
    for path in removed + [layout.directory]:
        prune(path.parent, home)
    if purge:
        for path in layout.web_data:
            shutil.rmtree(path, ignore_errors=True)
            prune(path.parent, home)
        print(f"Removed {layout.info['name']} and its web data.")
    else:
        kept = [str(p) for p in layout.web_data if p.exists()]
        print(f"Removed {layout.info['name']}." + (f" Its web data stays in {', '.join(kept)}." if kept else ""))


def main(argv):
    if len(argv) < 3 or argv[0] not in ("install", "uninstall"):
        sys.exit(__doc__)
    if argv[0] == "install":
        install(Layout(build_info(argv[1]), argv[2]), argv[1])
    else:
        uninstall(Layout(config_info(argv[1]), argv[2]), "--purge" in argv[3:])


if __name__ == "__main__":
    main(sys.argv[1:])
