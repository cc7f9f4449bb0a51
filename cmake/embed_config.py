#!/usr/bin/env python3
"""Turns the configuration document into C++ source: the document's text and
the pixels of its first PNG icon as raw RGBA, both in read-only data."""
import json
import re
import struct
import sys
import zlib
from pathlib import Path


def decode_png(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit("icon is not a PNG file")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, color, _, _, interlace = header
    if depth != 8 or color not in (2, 6) or interlace != 0:
        sys.exit("icon must be an 8-bit RGB or RGBA PNG without interlacing")
    channels = 4 if color == 6 else 3
    stride = width * channels
    raw = zlib.decompress(idat)
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            upleft = previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - upleft
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - upleft)
                predictor = left if pa <= pb and pa <= pc else (up if pb <= pc else upleft)
                line[i] = (line[i] + predictor) & 255
        rows.append(line)
        previous = line
    pixels = bytearray()
    for line in rows:
        if channels == 4:
            pixels += line
        else:
            for i in range(0, stride, 3):
                pixels += line[i:i + 3] + b"\xff"
    return width, height, bytes(pixels)


def byte_lines(data):
    return ",\n".join(", ".join(str(b) for b in data[i:i + 24]) for i in range(0, len(data), 24))


def main():
    config_path, output = Path(sys.argv[1]), Path(sys.argv[2])
    text = config_path.read_bytes()
    document = json.loads(text)
    icons = document.get("bundle", {}).get("icon", [])
    first_png = next((i for i in icons if i.lower().endswith(".png")), None)
    if first_png is None:
        sys.exit(f"{config_path}: bundle.icon names no PNG file")
    width, height, rgba = decode_png((config_path.parent / first_png).read_bytes())
    version = document["version"].encode()
    if not re.fullmatch(rb"[0-9A-Za-z.+-]+", version):
        sys.exit(f"{config_path}: version {version!r} is not a semantic version")
    note_size = len(version) + 1 + (-(len(version) + 1) % 4)  # NUL-terminated, padded to 4 bytes
    output.write_text(f"""// Generated from {config_path.name} by embed_config.py; edit the document, not this file.
#include <cstdint>

#include "config/embedded.hpp"

namespace {{

// The version as an ELF note, so that release tools read it from the
// executable without running it: owner "Tamsel", type 1, the version text.
struct VersionNote {{
    std::uint32_t name_size, description_size, type;
    char name[8];
    char version[{note_size}];
}};
[[gnu::used, gnu::section(".note.tamsel.version"), gnu::aligned(4)]] const VersionNote version_note = {{
    7, {len(version) + 1}, 1, "Tamsel", "{version.decode()}"}};

}}  // namespace

namespace tamsel::config {{
namespace {{

constexpr char document[] = {{
{byte_lines(text)}, 0}};

constexpr unsigned char icon_rgba[] = {{
{byte_lines(rgba)}}};

}}  // namespace

EmbeddedData embedded_data() {{
    return {{std::string_view(document, sizeof document - 1), Icon{{icon_rgba, {width}, {height}}}}};
}}

}}  // namespace tamsel::config
""")


if __name__ == "__main__":
    main()
