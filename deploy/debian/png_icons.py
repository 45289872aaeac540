#!/usr/bin/env python3
"""Writes the program's icon as PNG files for the hicolor theme, from the drawing of the .ico.

Usage: png_icons.py OUTPUT_DIR   writes OUTPUT_DIR/<n>x<n>/apps/tockmere.png for each size
Pure Python (zlib only), like the drawing itself, so the same bytes come out on any machine.
"""
import importlib.util
import struct
import sys
import zlib
from pathlib import Path

SIZES = (16, 32, 48, 64, 128, 256)


def load_drawing():
    path = Path(__file__).resolve().parents[2] / "app" / "win32" / "icon" / "make_icon.py"
    found = importlib.util.spec_from_file_location("make_icon", path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def png(rows):
    """An 8-bit RGBA PNG of rows of (r, g, b, a)."""
    height, width = len(rows), len(rows[0])
    raw = b"".join(b"\0" + bytes(v for pixel in row for v in pixel) for row in rows)

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    drawing = load_drawing()
    for size in SIZES:
        target = Path(sys.argv[1]) / f"{size}x{size}" / "apps" / "tockmere.png"
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(png(drawing.render(size)))
    print(f"{sys.argv[1]}: {', '.join(str(s) for s in SIZES)} px")
    return 0


if __name__ == "__main__":
    sys.exit(main())
