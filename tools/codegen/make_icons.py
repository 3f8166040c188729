#!/usr/bin/env python3
"""Draws the Wendmark Telva icon and writes every file made from it.

    tools/codegen/make_icons.py [SOURCE_DIR]

Writes, below SOURCE_DIR (default: the checkout this script lies in):
  icons/icon.png       512 x 512, 8-bit RGBA
  loader/app-icon.png  128 x 128, 8-bit RGBA, the same picture at a quarter of the size
  icons/icon.icns      an ICNS container with the 512 (ic09) and 128 (ic07) images

The mark is a rounded square in light blue with a dark "W" drawn as one thick stroke. Edges are
anti-aliased from exact distances, so the output is the same on every run. The PNG files hold
only the chunks IHDR, IDAT and IEND, are not interlaced, and carry no gamma or colour profile.
Only the Python standard library is used.
"""

import math
import os
import struct
import sys
import zlib

SIZE = 512
SMALL = 128

TILE = (0x8A, 0xB4, 0xF8)  # the rounded square
INK = (0x16, 0x18, 0x1D)  # the "W"

TILE_INSET = 24.0  # transparent margin around the square
TILE_RADIUS = 112.0
W_POINTS = [(124.0, 150.0), (188.0, 366.0), (256.0, 214.0), (324.0, 366.0), (388.0, 150.0)]
W_HALF_WIDTH = 26.0


def coverage(distance):
    """Share of a pixel inside a shape, given the signed distance of its centre to the edge."""
    return min(1.0, max(0.0, 0.5 - distance))


def rounded_square_distance(x, y):
    """Signed distance of (x, y) to the rounded square's edge (negative inside)."""
    centre = SIZE / 2.0
    half = centre - TILE_INSET - TILE_RADIUS
    qx = abs(x - centre) - half
    qy = abs(y - centre) - half
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return outside + inside - TILE_RADIUS


def segment_distance(x, y, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)
    t = min(1.0, max(0.0, t))
    return math.hypot(x - (ax + t * dx), y - (ay + t * dy))


def stroke_distance(x, y):
    """Signed distance to the edge of the "W" stroke with round joins and caps."""
    nearest = min(segment_distance(x, y, W_POINTS[i], W_POINTS[i + 1]) for i in range(len(W_POINTS) - 1))
    return nearest - W_HALF_WIDTH


def draw():
    """The 512 x 512 picture as straight-alpha RGBA rows."""
    rows = []
    for py in range(SIZE):
        row = bytearray()
        y = py + 0.5
        for px in range(SIZE):
            x = px + 0.5
            tile = coverage(rounded_square_distance(x, y))
            if tile == 0.0:
                row += b"\0\0\0\0"
                continue
            ink = coverage(stroke_distance(x, y))
            colour = [TILE[c] + (INK[c] - TILE[c]) * ink for c in range(3)]
            row += bytes(round(v) for v in colour) + bytes([round(255 * tile)])
        rows.append(bytes(row))
    return rows


def downscale(rows, factor):
    """Box filter over factor x factor blocks, averaging colour weighted by alpha."""
    size = len(rows) // factor
    out = []
    for oy in range(size):
        row = bytearray()
        for ox in range(size):
            sums = [0, 0, 0]
            alpha = 0
            for y in range(oy * factor, oy * factor + factor):
                line = rows[y]
                for x in range(ox * factor, ox * factor + factor):
                    r, g, b, a = line[4 * x:4 * x + 4]
                    sums[0] += r * a
                    sums[1] += g * a
                    sums[2] += b * a
                    alpha += a
            if alpha == 0:
                row += b"\0\0\0\0"
            else:
                row += bytes(round(s / alpha) for s in sums)
                row += bytes([round(alpha / (factor * factor))])
        out.append(bytes(row))
    return out


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(rows):
    """An 8-bit RGBA PNG, not interlaced, with only IHDR, IDAT and IEND."""
    height = len(rows)
    width = len(rows[0]) // 4
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    raw = b"".join(b"\0" + row for row in rows)  # filter type 0 on every row
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def icns(entries):
    """An ICNS container: the magic, the total length, then (type, length, data) records."""
    body = b"".join(kind + struct.pack(">I", 8 + len(data)) + data for kind, data in entries)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as out:
        out.write(data)


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    big = draw()
    small = downscale(big, SIZE // SMALL)
    big_png = png(big)
    small_png = png(small)
    write(os.path.join(root, "icons", "icon.png"), big_png)
    write(os.path.join(root, "loader", "app-icon.png"), small_png)
    write(os.path.join(root, "icons", "icon.icns"), icns([(b"ic07", small_png), (b"ic09", big_png)]))


if __name__ == "__main__":
    main()
