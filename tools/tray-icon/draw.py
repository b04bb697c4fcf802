#!/usr/bin/env python3
"""Draws the tray icon, resources/images/tarnwhistle_tray_color.png: a 32 x 32 RGBA picture of a
teal disc with a white whistle, written with zlib alone so that no image library is needed.

Usage: tools/tray-icon/draw.py [output]   (default: the file in resources/images)
"""
import os
import struct
import sys
import zlib

SIZE = 32
TEAL = (0x1F, 0x8A, 0x8C)
WHITE = (0xFF, 0xFF, 0xFF)


def pixel(x, y):
    cx = cy = (SIZE - 1) / 2
    # The disc, with one pixel of soft edge.
    d = ((x - cx) ** 2 + (y - cy) ** 2) ** 0.5
    alpha = max(0.0, min(1.0, 15.5 - d))
    if alpha == 0:
        return (0, 0, 0, 0)
    colour = TEAL
    # The whistle: a round body and a mouthpiece to its right, with the hole left in teal.
    body = ((x - 13) ** 2 + (y - 17) ** 2) ** 0.5
    in_body = body <= 6.5
    in_mouth = 13 <= x <= 25 and 11 <= y <= 15
    in_hole = ((x - 13) ** 2 + (y - 17) ** 2) ** 0.5 <= 2.2
    if (in_body or in_mouth) and not in_hole:
        colour = WHITE
    return colour + (round(255 * alpha),)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png():
    rows = b"".join(
        b"\0" + b"".join(bytes(pixel(x, y)) for x in range(SIZE)) for y in range(SIZE))
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9))
            + chunk(b"IEND", b""))


def main():
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        root, "resources", "images", "tarnwhistle_tray_color.png")
    with open(out, "wb") as f:
        f.write(png())


if __name__ == "__main__":
    main()
