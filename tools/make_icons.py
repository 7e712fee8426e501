#!/usr/bin/env python3
"""Draws Voxate's mark (sound-wave bars on a warm tile) as PNG images, the multi-size tray.ico
and the program's voxate.ico.

Standard library only, so the images can be redrawn anywhere: tools/make_icons.py [assets dir].
Sizes up to 64 px are laid out on whole pixels by hand.
"""

import struct
import sys
import zlib
from pathlib import Path

TILE_TOP = (0xD1, 0xC0, 0xAC)     # the warm scheme's soft accent
TILE_BOTTOM = (0xA8, 0x92, 0x7A)  # its accent, a little deeper, so the tile has a light source
BARS = (0x17, 0x12, 0x0C)         # the far end of the warm dark background
ICO_SIZES = (16, 24, 32, 48, 64, 128, 256)
APP_ICO_SIZES = (16, 20, 24, 32, 48, 64, 128, 256)
PNG_SIZES = (16, 32, 48, 64, 128, 256, 512)
SAMPLES = 6  # per pixel and axis

# Bar width, gap and heights in whole pixels for the small sizes, where a bar edge between two
# pixels turns into a grey smear.
PIXEL_LAYOUTS = {
    16: (2, 2, (6, 10, 6)),
    20: (2, 2, (6, 10, 14, 10, 6)),
    24: (2, 2, (6, 12, 16, 12, 6)),
    32: (2, 3, (8, 14, 20, 14, 8)),
    48: (4, 3, (12, 22, 30, 22, 12)),
    64: (6, 4, (16, 30, 40, 30, 16)),
}


def bars(size):
    width, gap, heights = PIXEL_LAYOUTS.get(
        size, (0.09 * size, 0.065 * size, tuple(h * size for h in (0.24, 0.46, 0.64, 0.46, 0.24))))
    left = (size - len(heights) * width - (len(heights) - 1) * gap) / 2
    return [(left + i * (width + gap), (size - h) / 2, left + i * (width + gap) + width, (size + h) / 2)
            for i, h in enumerate(heights)]


def bar_radius(bar):
    # Round ends only where there are pixels enough to show them.
    width = bar[2] - bar[0]
    return width / 2 if width >= 4 else 0


def inside_rounded(x, y, rect, radius):
    left, top, right, bottom = rect
    if not (left <= x <= right and top <= y <= bottom):
        return False
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def draw(size):
    tile = (0, 0, size, size)
    tile_radius = size * 0.25
    shapes = bars(size)
    rows = []
    for py in range(size):
        t = py / max(size - 1, 1)
        fill = tuple(round(a + (b - a) * t) for a, b in zip(TILE_TOP, TILE_BOTTOM))
        row = bytearray()
        for px in range(size):
            tile_hits = bar_hits = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x, y = px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES
                    if inside_rounded(x, y, tile, tile_radius):
                        tile_hits += 1
                        if any(inside_rounded(x, y, b, bar_radius(b)) for b in shapes):
                            bar_hits += 1
            alpha = tile_hits / SAMPLES ** 2
            mix = bar_hits / tile_hits if tile_hits else 0
            row += bytes(round(f + (b - f) * mix) for f, b in zip(fill, BARS))
            row.append(round(alpha * 255))
        rows.append(bytes(row))
    return rows


def png(size, rows):
    raw = b"".join(b"\0" + row for row in rows)  # each row without a PNG filter
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def dib(size, rows):
    # A 32-bit bitmap with its alpha, bottom row first, and the 1-bit mask (set where nothing is
    # drawn) that older readers look at.
    pixels = b"".join(bytes(row[i + c] for i in range(0, len(row), 4) for c in (2, 1, 0, 3))
                      for row in reversed(rows))
    stride = (size + 31) // 32 * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(stride)
        for x in range(size):
            if row[4 * x + 3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, len(pixels) + len(mask),
                         0, 0, 0, 0)
    return header + pixels + bytes(mask)


def ico(drawn, sizes):
    # Bitmaps up to 64 pixels, which a reader decodes itself; PNG above, which every Windows
    # since Vista takes (a PNG entry makes Qt's reader try every image format it has first).
    images = [(size, dib(size, drawn[size]) if size <= 64 else png(size, drawn[size]))
              for size in sizes]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        side = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in images)


def main():
    assets = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).parent.parent / "assets")
    drawn = {size: draw(size) for size in sorted(set(ICO_SIZES) | set(APP_ICO_SIZES) | set(PNG_SIZES))}
    (assets / "icons").mkdir(parents=True, exist_ok=True)
    for size in PNG_SIZES:
        (assets / "icons" / f"icon_{size}.png").write_bytes(png(size, drawn[size]))
    (assets / "tray.ico").write_bytes(ico(drawn, ICO_SIZES))
    (assets / "voxate.ico").write_bytes(ico(drawn, APP_ICO_SIZES))


if __name__ == "__main__":
    main()
