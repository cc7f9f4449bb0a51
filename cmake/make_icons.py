#!/usr/bin/env python3
"""Draws the program's icon at every size the bundle needs and writes
icons/32x32.png, 128x128.png, 128x128@2x.png, icon.icns and icon.ico."""
import math
import struct
import sys
import zlib
from pathlib import Path


def draw(size):
    """RGBA rows of a rounded square with a white T; corners fully transparent."""
    radius = size * 0.22
    inset = size * 0.04
    rows = []
    samples = 4  # per axis, for smooth edges
    for y in range(size):
        row = bytearray()
        for x in range(size):
            cover = 0.0
            letter = 0.0
            for sy in range(samples):
                for sx in range(samples):
                    px = x + (sx + 0.5) / samples
                    py = y + (sy + 0.5) / samples
                    lo, hi = inset, size - inset
                    cx = min(max(px, lo + radius), hi - radius)
                    cy = min(max(py, lo + radius), hi - radius)
                    inside = lo <= px <= hi and lo <= py <= hi and math.hypot(px - cx, py - cy) <= radius
                    if not inside:
                        continue
                    cover += 1
                    u, v = px / size, py / size
                    bar = 0.24 <= u <= 0.76 and 0.22 <= v <= 0.36
                    stem = 0.42 <= u <= 0.58 and 0.22 <= v <= 0.80
                    if bar or stem:
                        letter += 1
            n = samples * samples
            alpha = cover / n
            if alpha == 0:
                row += bytes(4)
                continue
            t = y / max(size - 1, 1)
            base = (int(20 + 30 * t), int(140 - 40 * t), int(170 + 40 * t))
            w = letter / cover
            rgb = [round(c * (1 - w) + 255 * w) for c in base]
            row += bytes(rgb + [round(alpha * 255)])
        rows.append(bytes(row))
    return rows


def png(size):
    raw = b"".join(b"\x00" + r for r in draw(size))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def icns(images):
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def ico(images):
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset + len(blobs))
        blobs += data
    return header + entries + blobs


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "icons")
    out.mkdir(parents=True, exist_ok=True)
    p = {s: png(s) for s in (16, 32, 48, 64, 128, 256, 512)}
    (out / "32x32.png").write_bytes(p[32])
    (out / "128x128.png").write_bytes(p[128])
    (out / "128x128@2x.png").write_bytes(p[256])
    (out / "icon.icns").write_bytes(icns([(b"icp4", p[16]), (b"icp5", p[32]), (b"icp6", p[64]),
                                          (b"ic07", p[128]), (b"ic08", p[256]), (b"ic09", p[512])]))
    (out / "icon.ico").write_bytes(ico([(16, p[16]), (32, p[32]), (48, p[48]), (256, p[256])]))


if __name__ == "__main__":
    main()
