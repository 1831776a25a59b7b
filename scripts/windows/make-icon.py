#!/usr/bin/env python3
"""Draws the application icon (packaging/tesrin-dock.svg) into the Windows
icon file packaging/windows/tesrin-dock.ico: 16, 24, 32 and 48 pixels as
32-bit bitmaps, 256 pixels as PNG.

The drawing uses the shapes the SVG file has (rectangles with rounded corners
and circles, filled, in groups that pass their fill on), rendered with 4x4
samples per pixel. Run it after changing the SVG and commit both files.

    scripts/windows/make-icon.py [svg] [ico]
"""
import struct
import sys
import xml.etree.ElementTree as ET
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
SIZES_BMP = (16, 24, 32, 48)
SIZE_PNG = 256
SAMPLES = 4


def colour(text):
    text = text.lstrip("#")
    if len(text) == 3:
        text = "".join(c * 2 for c in text)
    return tuple(int(text[i:i + 2], 16) for i in (0, 2, 4))


def shapes(svg_path):
    """(kind, geometry, rgb) for every filled shape, in painting order."""
    tree = ET.parse(svg_path)
    root = tree.getroot()
    width = float(root.get("viewBox", "0 0 64 64").split()[2])
    found = []

    def walk(node, fill):
        fill = node.get("fill", fill)
        tag = node.tag.split("}")[-1]
        if tag == "rect":
            g = [float(node.get(k, 0)) for k in ("x", "y", "width", "height", "rx")]
            found.append(("rect", g, colour(fill)))
        elif tag == "circle":
            g = [float(node.get(k, 0)) for k in ("cx", "cy", "r")]
            found.append(("circle", g, colour(fill)))
        for child in node:
            walk(child, fill)

    walk(root, "#000")
    return width, found


def inside(kind, g, x, y):
    if kind == "circle":
        cx, cy, r = g
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    rx0, ry0, w, h, r = g
    if not (rx0 <= x <= rx0 + w and ry0 <= y <= ry0 + h):
        return False
    # Distance to the nearest corner centre decides inside the corner squares.
    cx = min(max(x, rx0 + r), rx0 + w - r)
    cy = min(max(y, ry0 + r), ry0 + h - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def render(width, found, size):
    """Rows of (r, g, b, a), top row first, premultiplied then straightened."""
    scale = width / size
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) * scale
                    y = (py + (sy + 0.5) / SAMPLES) * scale
                    hit = None
                    for kind, g, rgb in found:
                        if inside(kind, g, x, y):
                            hit = rgb
                    if hit:
                        acc[0] += hit[0]
                        acc[1] += hit[1]
                        acc[2] += hit[2]
                        acc[3] += 1
            n = SAMPLES * SAMPLES
            if acc[3]:
                row.append(tuple(round(c / acc[3]) for c in acc[:3]) + (round(255 * acc[3] / n),))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def bmp_entry(rows):
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = b"\0" * (mask_stride * size)  # the alpha channel decides
    return header + pixels + mask


def png_entry(rows):
    size = len(rows)
    raw = b"".join(b"\0" + b"".join(bytes(p) for p in row) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    svg = Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "packaging" / "tesrin-dock.svg"
    ico = Path(sys.argv[2]) if len(sys.argv) > 2 else ROOT / "packaging" / "windows" / "tesrin-dock.ico"
    width, found = shapes(svg)
    images = [(s, bmp_entry(render(width, found, s))) for s in SIZES_BMP]
    images.append((SIZE_PNG, png_entry(render(width, found, SIZE_PNG))))

    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, data in images)
    ico.write_bytes(out)


if __name__ == "__main__":
    main()
