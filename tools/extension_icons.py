#!/usr/bin/env python3
"""Draws the extension's icons (extension/icons/<size>.png): a dark green rounded square with a
light sheet of paper whose upper right corner is folded over in light green and which carries
three dark green lines of text. RGBA, 8 bits per channel; run again after changing the mark."""
import pathlib
import struct
import sys
import zlib

DARK = (0x23, 0x6A, 0x50)
SHEET = (0xF6, 0xF7, 0xF2)
FOLD = (0xAC, 0xD3, 0x87)


def pixel(x, y):
    """The colour at (x, y) in a 1 x 1 square, or None outside the rounded square."""
    r = 0.2
    cx, cy = min(max(x, r), 1 - r), min(max(y, r), 1 - r)
    if (x - cx) ** 2 + (y - cy) ** 2 > r * r:
        return None
    left, right, top, bottom, fold = 0.27, 0.73, 0.17, 0.83, 0.16
    if left <= x <= right and top <= y <= bottom:
        if x > right - fold and y < top + fold:
            # Above the diagonal the corner is cut away; below it lies the folded flap.
            return FOLD if (x - (right - fold)) <= (y - top) else DARK
        for line_y, line_end in ((0.43, 0.66), (0.55, 0.66), (0.67, 0.56)):
            if abs(y - line_y) < 0.035 and left + 0.07 <= x <= line_end:
                return DARK
        return SHEET
    return DARK


def draw(size, samples=4):
    rows = []
    for py in range(size):
        row = bytearray([0])
        for px in range(size):
            total, colour = 0, [0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    c = pixel((px + (sx + 0.5) / samples) / size, (py + (sy + 0.5) / samples) / size)
                    if c is not None:
                        total += 1
                        colour = [a + b for a, b in zip(colour, c)]
            if total:
                row += bytes(round(v / total) for v in colour) + bytes([round(255 * total / samples**2)])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return b"".join(rows)


def png(size):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(draw(size), 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    folder = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "extension/icons")
    folder.mkdir(parents=True, exist_ok=True)
    for size in (16, 32, 48, 128):
        (folder / f"{size}.png").write_bytes(png(size))
