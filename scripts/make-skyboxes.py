#!/usr/bin/env python3
"""Writes the skybox cube maps "skybox_<id>.pvr" into a texture folder.

    scripts/make-skyboxes.py [texture folder]      (default: data/Textures)

The ids follow the settings menu: 0 Nebulae, 1 Sunny, 2 Sunset. Each file is
a PVR (version 3) cube map of six 32 x 32 faces, uncompressed 8-bit RGBA in
sRGB, one mip level, faces in the order +X, -X, +Y, -Y, +Z, -Z. The skies are
computed from the view direction (y is up), so the files are small and can
be rebuilt at any time; the output is the same on every run.
"""
import math
import os
import struct
import sys

SIZE = 32


def normalize(v):
    length = math.sqrt(sum(c * c for c in v))
    return tuple(c / length for c in v)


def dot(a, b):
    return sum(x * y for x, y in zip(a, b))


def mix(a, b, t):
    t = max(0.0, min(1.0, t))
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def face_direction(face, s, t):
    """The direction of texel (s, t) in -1..1 of a face, as OpenGL samples it."""
    return normalize({
        0: (1.0, -t, -s),
        1: (-1.0, -t, s),
        2: (s, 1.0, t),
        3: (s, -1.0, -t),
        4: (s, -t, 1.0),
        5: (-s, -t, -1.0),
    }[face])


def sky(d, horizon, zenith, ground, sun, sun_colour):
    if d[1] < 0.0:
        colour = mix(horizon, ground, -d[1] * 6.0)
    else:
        colour = mix(horizon, zenith, math.sqrt(d[1]))
    glow = max(0.0, dot(d, sun))
    colour = tuple(c + s * (glow ** 64 * 0.6 + (1.0 if glow > 0.999 else 0.0)) for c, s in zip(colour, sun_colour))
    return colour


def sunny(d):
    return sky(d, (0.78, 0.86, 0.95), (0.26, 0.5, 0.88), (0.42, 0.4, 0.36),
               normalize((0.4, 0.6, -0.7)), (1.0, 0.97, 0.85))


def sunset(d):
    return sky(d, (1.0, 0.55, 0.25), (0.1, 0.14, 0.34), (0.12, 0.08, 0.08),
               normalize((-0.2, 0.05, -1.0)), (1.0, 0.7, 0.35))


def hash01(*values):
    h = 2166136261
    for v in values:
        h = ((h ^ (v & 0xFFFFFFFF)) * 16777619) & 0xFFFFFFFF
    return h / 4294967295.0


def nebulae(d, face, x, y):
    colour = (0.01, 0.01, 0.03)
    clouds = [((0.6, 0.3, -0.74), (0.45, 0.12, 0.5), 3.0),
              ((-0.7, -0.2, 0.3), (0.05, 0.35, 0.4), 2.5),
              ((0.1, 0.9, 0.4), (0.3, 0.1, 0.25), 4.0)]
    for centre, tint, sharpness in clouds:
        weight = math.exp(-sharpness * (1.0 - dot(d, normalize(centre))) * 4.0)
        colour = tuple(c + t * weight for c, t in zip(colour, tint))
    if hash01(face, x, y) > 0.985:
        brightness = 0.5 + 0.5 * hash01(y, x, face)
        colour = tuple(c + brightness for c in colour)
    return colour


def to_byte(value):
    return max(0, min(255, int(round(value * 255.0))))


def cube_map(shade):
    header = struct.pack("<13I", 0x03525650, 0, 0x61626772, 0x08080808, 1, 0, SIZE, SIZE, 1, 1, 6, 1, 0)
    texels = bytearray()
    for face in range(6):
        for y in range(SIZE):
            t = 2.0 * (y + 0.5) / SIZE - 1.0
            for x in range(SIZE):
                s = 2.0 * (x + 0.5) / SIZE - 1.0
                r, g, b = shade(face_direction(face, s, t), face, x, y)
                texels += bytes((to_byte(r), to_byte(g), to_byte(b), 255))
    return header + bytes(texels)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "data", "Textures")
    os.makedirs(folder, exist_ok=True)
    skies = [nebulae, lambda d, *_: sunny(d), lambda d, *_: sunset(d)]
    for index, shade in enumerate(skies):
        with open(os.path.join(folder, "skybox_%d.pvr" % index), "wb") as out:
            out.write(cube_map(shade))


if __name__ == "__main__":
    main()
