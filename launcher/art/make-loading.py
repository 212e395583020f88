#!/usr/bin/env python3
"""Draws loading.png: the loading animation, 24 frames of 64 x 64 side by
side. A ring of twelve gold dots whose bright head goes round once in the 24
frames, with a transparent middle for the progress text."""
import math
import os
import struct
import zlib

FRAMES, SIZE = 24, 64
GOLD = (0xE8, 0xB9, 0x78)


def pixel(frame, x, y):
    cx = cy = (SIZE - 1) / 2.0
    best = 0.0
    for dot in range(12):
        angle = 2 * math.pi * dot / 12
        dx, dy = cx + 24 * math.sin(angle), cy - 24 * math.cos(angle)
        d = math.hypot(x - dx, y - dy)
        if d < 4.5:
            # The head is the dot the frame points at; the tail fades behind it.
            age = (frame / 2.0 - dot) % 12
            level = max(0.15, 1.0 - age / 12.0)
            best = max(best, level * min(1.0, 4.5 - d))
    a = int(round(255 * best))
    return (*GOLD, a)


def main():
    width = FRAMES * SIZE
    rows = []
    for y in range(SIZE):
        row = bytearray([0])
        for frame in range(FRAMES):
            for x in range(SIZE):
                row.extend(pixel(frame, x, y))
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "loading.png")
    with open(out, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main()
