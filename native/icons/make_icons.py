#!/usr/bin/env python3
"""Draws the CofferNook icons: a purple shield with a keyhole on a pale tile with soft corners.

Writes the bundle icons (32x32.png, 128x128.png, 128x128@2x.png, icon.icns, icon.ico) and
window-icon.rgba, the 32x32 default window icon as raw, fully opaque RGBA rows from the top.
Run from this folder; only the standard library is used, so the output is reproducible.
"""
import math
import struct
import zlib

TILE = (238, 233, 247)
SHIELD = (107, 63, 160)
BACKDROP = (255, 255, 255)


def coverage(u, v):
    """Returns (tile, shield, keyhole) membership of one sample in unit coordinates."""
    r = 0.2
    dx = max(r - u, 0, u - (1 - r))
    dy = max(r - v, 0, v - (1 - r))
    in_tile = dx * dx + dy * dy <= r * r
    top, mid, bottom = 0.16, 0.48, 0.88
    in_shield = False
    if top <= v <= bottom:
        if v <= mid:
            half = 0.31 - 0.04 * ((mid - v) / (mid - top)) ** 2
        else:
            t = (v - mid) / (bottom - mid)
            half = 0.31 * math.sqrt(max(0.0, 1 - t * t))
        in_shield = abs(u - 0.5) <= half
    cx, cy, cr = 0.5, 0.43, 0.075
    in_key = (u - cx) ** 2 + (v - cy) ** 2 <= cr * cr
    if 0.45 <= v <= 0.66:
        w = 0.03 + 0.03 * (v - 0.45) / 0.21
        in_key = in_key or abs(u - 0.5) <= w
    return in_tile, in_shield, in_key


def render(n, opaque):
    ss = 4
    rows = []
    for y in range(n):
        row = bytearray()
        for x in range(n):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(ss):
                for sx in range(ss):
                    u = (x + (sx + 0.5) / ss) / n
                    v = (y + (sy + 0.5) / ss) / n
                    tile, shield, key = coverage(u, v)
                    if not tile:
                        color, alpha = BACKDROP, (1.0 if opaque else 0.0)
                    elif shield and not key:
                        color, alpha = SHIELD, 1.0
                    else:
                        color, alpha = TILE, 1.0
                    for i in range(3):
                        acc[i] += color[i] * alpha
                    acc[3] += alpha
            k = ss * ss
            a = acc[3] / k
            if a > 0:
                rgb = [round(acc[i] / acc[3]) for i in range(3)]
            else:
                rgb = [0, 0, 0]
            row += bytes(rgb) + bytes([round(a * 255)])
        rows.append(bytes(row))
    return rows


def png(rows, n):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    raw = b"".join(b"\x00" + r for r in rows)
    ihdr = struct.pack(">IIBBBBB", n, n, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def main():
    images = {n: png(render(n, opaque=False), n) for n in (16, 32, 128, 256)}
    open("32x32.png", "wb").write(images[32])
    open("128x128.png", "wb").write(images[128])
    open("128x128@2x.png", "wb").write(images[256])
    # icns: 'ic07' (128 PNG) and 'ic08' (256 PNG).
    parts = b"".join(t + struct.pack(">I", len(d) + 8) + d
                     for t, d in ((b"ic07", images[128]), (b"ic08", images[256])))
    open("icon.icns", "wb").write(b"icns" + struct.pack(">I", len(parts) + 8) + parts)
    # ico with embedded PNGs.
    sizes = (16, 32, 128, 256)
    header = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    entries, blobs = b"", b""
    for n in sizes:
        d = images[n]
        entries += struct.pack("<BBBBHHII", n % 256, n % 256, 0, 0, 1, 32, len(d), offset + len(blobs))
        blobs += d
    open("icon.ico", "wb").write(header + entries + blobs)
    open("window-icon.rgba", "wb").write(b"".join(render(32, opaque=True)))


if __name__ == "__main__":
    main()
