#!/usr/bin/env python3
"""Writes the application icon: a blue card with a gold chip, 13 images.

Usage: gen_icon.py <output.ico>

Images, in this order: 16, 24, 32 and 48 pixels at 4 and at 8 bits per pixel (palette, AND
mask for transparency), then 16, 24, 32, 48 at 32 bits per pixel (BGRA) and 256 at 32 bits
per pixel stored as PNG, as icon files usually carry their largest image.
"""
import struct
import sys
import zlib

TRANSPARENT = None
CARD = (0x2A, 0x62, 0xB8)
EDGE = (0x10, 0x2C, 0x5C)
CHIP = (0xE8, 0xB8, 0x38)
CHIP_LINE = (0x80, 0x5C, 0x10)
STRIPE = (0xD8, 0xE4, 0xF4)
COLOURS = [CARD, EDGE, CHIP, CHIP_LINE, STRIPE]

# The 16 colours of the classic 4-bit palette.
VGA16 = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
    (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
    (255, 0, 255), (0, 255, 255), (255, 255, 255),
]


def pixel(x, y, size):
    """Colour of pixel (x, y) of a size x size picture, or TRANSPARENT."""
    u, v = (x + 0.5) / size, (y + 0.5) / size
    left, right, top, bottom, radius = 0.05, 0.95, 0.2, 0.8, 0.09
    if not (left <= u <= right and top <= v <= bottom):
        return TRANSPARENT
    # Rounded corners.
    cu = min(max(u, left + radius), right - radius)
    cv = min(max(v, top + radius), bottom - radius)
    distance = ((u - cu) ** 2 + (v - cv) ** 2) ** 0.5
    if distance > radius:
        return TRANSPARENT
    edge = max(1.0 / size, 0.035)
    if radius - distance < edge or min(u - left, right - u, v - top, bottom - v) < edge:
        return EDGE
    if 0.15 <= u <= 0.41 and 0.33 <= v <= 0.57:
        line = max(1.0 / size, 0.03)
        if size >= 24 and (abs(v - 0.45) < line / 2 + 0.5 / size or abs(u - 0.28) < line / 2 + 0.5 / size):
            return CHIP_LINE
        return CHIP
    if 0.15 <= u <= 0.85 and 0.66 <= v <= 0.72:
        return STRIPE
    if 0.50 <= u <= 0.85 and 0.38 <= v <= 0.44:
        return STRIPE
    return CARD


def picture(size):
    return [[pixel(x, y, size) for x in range(size)] for y in range(size)]


def nearest(colour, palette):
    return min(range(len(palette)), key=lambda i: sum((a - b) ** 2 for a, b in zip(colour, palette[i])))


def and_mask(rows, size):
    stride = ((size + 31) // 32) * 4
    out = bytearray()
    for row in reversed(rows):
        bits = bytearray(stride)
        for x, c in enumerate(row):
            if c is TRANSPARENT:
                bits[x // 8] |= 0x80 >> (x % 8)
        out += bits
    return bytes(out)


def bitmap_header(size, bpp, image_bytes):
    return struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, bpp, 0, image_bytes, 0, 0, 0, 0)


def bmp_image(size, bpp):
    rows = picture(size)
    stride = ((size * bpp + 31) // 32) * 4
    xor = bytearray()
    if bpp == 32:
        palette_bytes = b""
        for row in reversed(rows):
            line = bytearray()
            for c in row:
                line += bytes([0, 0, 0, 0]) if c is TRANSPARENT else bytes([c[2], c[1], c[0], 255])
            xor += line + bytes(stride - len(line))
    else:
        palette = VGA16 if bpp == 4 else COLOURS + [(0, 0, 0)] * (256 - len(COLOURS))
        palette_bytes = b"".join(bytes([b, g, r, 0]) for r, g, b in palette)
        lookup = {c: nearest(c, palette) for c in COLOURS}
        for row in reversed(rows):
            indices = [0 if c is TRANSPARENT else lookup[c] for c in row]
            line = bytearray()
            if bpp == 8:
                line += bytes(indices)
            else:
                for i in range(0, size, 2):
                    line.append((indices[i] << 4) | indices[i + 1])
            xor += line + bytes(stride - len(line))
    mask = and_mask(rows, size)
    return bitmap_header(size, bpp, len(xor) + len(mask)) + palette_bytes + bytes(xor) + mask


def png_image(size):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    raw = bytearray()
    for row in picture(size):
        raw.append(0)
        for c in row:
            raw += bytes([0, 0, 0, 0]) if c is TRANSPARENT else bytes([c[0], c[1], c[2], 255])
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    images = []
    for bpp in (4, 8, 32):
        for size in (16, 24, 32, 48):
            images.append((size, bpp, bmp_image(size, bpp)))
    images.append((256, 32, png_image(256)))

    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, bpp, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 16 if bpp == 4 else 0, 0, 1, bpp, len(data), offset)
        offset += len(data)
    for _, _, data in images:
        out += data
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
