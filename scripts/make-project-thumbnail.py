#!/usr/bin/env python3
"""Writes "defaultProjectThumbnail.pvr", the picture a narration without a
thumbnail shows in the narration preview, into a texture folder.

    scripts/make-project-thumbnail.py [texture folder]      (default: data/Textures)

A PVR (version 3) file of one 64 x 64 level, uncompressed 8-bit RGBA in sRGB:
a neutral grey tile with a lighter frame and a "play" triangle in its middle.
The output is the same on every run.
"""
import os
import struct
import sys

SIZE = 64
BACKGROUND = (96, 100, 108, 255)
FRAME = (168, 172, 180, 255)
MARK = (224, 226, 230, 255)


def texel(x, y):
    if x < 3 or y < 3 or x >= SIZE - 3 or y >= SIZE - 3:
        return FRAME
    # A triangle pointing right, 24 texels high, centred.
    left, top, height = 24, 20, 24
    if left <= x < left + height // 2 + 4:
        reach = (x - left) / float(height // 2 + 4)
        half = (1.0 - reach) * height / 2.0
        if abs((y + 0.5) - (top + height / 2.0)) <= half:
            return MARK
    return BACKGROUND


def picture():
    header = struct.pack("<13I", 0x03525650, 0, 0x61626772, 0x08080808, 1, 0, SIZE, SIZE, 1, 1, 1, 1, 0)
    texels = bytearray()
    for y in range(SIZE):
        for x in range(SIZE):
            texels += bytes(texel(x, y))
    return header + bytes(texels)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "data", "Textures")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "defaultProjectThumbnail.pvr"), "wb") as out:
        out.write(picture())


if __name__ == "__main__":
    main()
