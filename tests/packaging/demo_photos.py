#!/usr/bin/python3
"""Writes small generated photos (24-bit BMP, deterministic) and a 1-bit
watermark, for the many-machines recipes and their tests.

    demo_photos.py DIR NAME... writes DIR/NAME.bmp for each NAME (a NAME may
                               hold folders and spaces) and DIR/mark.bmp
"""
import os
import struct
import sys


def write_bmp(path, width, height, bits, rows):
    stride = ((width * bits + 31) // 32) * 4
    palette = b"\0\0\0\0\xff\xff\xff\0" if bits == 1 else b""
    offset = 54 + len(palette)
    data = b"".join(row.ljust(stride, b"\0") for row in rows)
    with open(path, "wb") as f:
        f.write(b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset))
        f.write(struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(data), 2835, 2835,
                            2 if bits == 1 else 0, 0))
        f.write(palette + data)


def write_photo(path, width, height, seed):
    """Gradients with noise: texture in every 8x8 block, like a photo."""
    state = seed
    rows = []
    for y in range(height):
        row = bytearray()
        for x in range(width):
            state = (state * 1103515245 + 12345) & 0x7FFFFFFF
            noise = state >> 27
            row += bytes(((x * 3 + noise) & 255, (y * 5 + noise) & 255, ((x ^ y) + noise) & 255))
        rows.append(bytes(row))
    write_bmp(path, width, height, 24, rows)


def main():
    folder, names = sys.argv[1], sys.argv[2:]
    for i, name in enumerate(names):
        path = os.path.join(folder, name + ".bmp")
        os.makedirs(os.path.dirname(path), exist_ok=True)
        write_photo(path, 256 + 8 * (i % 5), 192 + 8 * (i % 3), 7 + i)
    write_bmp(os.path.join(folder, "mark.bmp"), 16, 8, 1,
              [bytes([0b10110010 ^ (y * 37 & 255), 0b01011100 ^ y]) for y in range(8)])


if __name__ == "__main__":
    main()
