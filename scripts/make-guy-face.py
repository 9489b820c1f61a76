#!/usr/bin/env python3
"""Writes data/Textures/vxGuyFace.pvr, the face plate of the user pictogram.

The plate is a pale, slightly translucent rounded rectangle with a bright
rim; the pictogram draws its eyes, brows and mouth in front of it. The file is
an uncompressed 8-bit RGBA PVR (version 3) in sRGB with a full mip chain.

The plate is drawn on the pictogram's front face by three corners: lower
left, upper left, lower right. The plane program puts the first at texture
(0, 1), the second at (1, 1) and the third at (0, 0), so the texture's s axis
runs up the face and its t axis from the right edge to the left; texels are
computed in face coordinates and mapped accordingly.

Usage: scripts/make-guy-face.py [output path]
"""
import math
import os
import struct
import sys

WIDTH = 32   # texels along s: the face's height (0.24 in figure units)
HEIGHT = 64  # texels along t: the face's width (0.36)
FACE_ASPECT = 0.36 / 0.24


def plate_texel(x, y):
    """RGBA (0-255) of the plate at face position x (0 left, 1 right), y (0 bottom, 1 top)."""
    # Distance outside a rounded rectangle, in units of the face height.
    px = (x - 0.5) * FACE_ASPECT
    py = y - 0.5
    half_x, half_y, corner = 0.5 * FACE_ASPECT - 0.04, 0.5 - 0.04, 0.12
    qx = abs(px) - (half_x - corner)
    qy = abs(py) - (half_y - corner)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0)) + min(max(qx, qy), 0.0) - corner
    if outside > 0.02:
        return (0, 0, 0, 0)
    coverage = min(1.0, max(0.0, (0.02 - outside) / 0.02))
    # A bright rim just inside the edge, a soft shade towards the middle.
    rim = math.exp(-((outside + 0.03) / 0.015) ** 2)
    shade = 0.9 + 0.1 * (1.0 - min(1.0, math.hypot(px / (0.5 * FACE_ASPECT), py / 0.5)))
    grey = min(1.0, 0.86 * shade + 0.4 * rim)
    red, green, blue = grey * 0.97, grey * 0.985, grey
    alpha = coverage * (0.82 + 0.18 * rim)
    return tuple(int(round(255 * min(1.0, c))) for c in (red, green, blue, alpha))


def base_level():
    rows = []
    for j in range(HEIGHT):
        t = (j + 0.5) / HEIGHT
        row = []
        for i in range(WIDTH):
            s = (i + 0.5) / WIDTH
            row.append(plate_texel(1.0 - t, s))
        rows.append(row)
    return rows


def halve(level):
    height, width = len(level), len(level[0])
    new_height, new_width = max(height // 2, 1), max(width // 2, 1)
    out = []
    for j in range(new_height):
        row = []
        for i in range(new_width):
            samples = [level[min(2 * j + dj, height - 1)][min(2 * i + di, width - 1)] for dj in (0, 1) for di in (0, 1)]
            row.append(tuple((sum(c[k] for c in samples) + 2) // 4 for k in range(4)))
        out.append(row)
    return out


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "data", "Textures", "vxGuyFace.pvr")
    levels = [base_level()]
    while len(levels[-1]) > 1 or len(levels[-1][0]) > 1:
        levels.append(halve(levels[-1]))
    header = struct.pack(
        "<13I",
        0x03525650,  # version 3
        0,           # flags
        0x61626772,  # channel order "rgba"
        0x08080808,  # 8 bits per channel
        1,           # sRGB
        0,           # unsigned normalised bytes
        HEIGHT, WIDTH, 1, 1, 1, len(levels), 0)
    data = bytearray(header)
    for level in levels:
        for row in level:
            for texel in row:
                data += bytes(texel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as output:
        output.write(data)
    print(f"{path}: {WIDTH} x {HEIGHT}, {len(levels)} levels, {len(data)} bytes")


if __name__ == "__main__":
    main()
