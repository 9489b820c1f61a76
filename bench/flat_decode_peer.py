#!/usr/bin/python3
"""What decoding a slide-sized picture costs a Python user: the whole picture
into one numpy array, tifffile for a TIFF, Pillow for a JPEG.

Run: flat_decode_peer.py PICTURE OUT_FILE. Writes the seconds the decode took
(the imports not counted) into OUT_FILE.
Needs Debian's python3-tifffile, python3-numpy and python3-pil."""
import sys
import time

import numpy as np
import tifffile
from PIL import Image


def main():
    path, out = sys.argv[1], sys.argv[2]
    Image.MAX_IMAGE_PIXELS = None
    start = time.perf_counter()
    if path.lower().endswith((".jpg", ".jpeg")):
        with Image.open(path) as picture:
            pixels = np.asarray(picture)
    else:
        pixels = tifffile.imread(path)
    seconds = time.perf_counter() - start
    if pixels.size == 0:
        return 1
    with open(out, "w") as text:
        text.write("%.6f\n" % seconds)
    return 0


if __name__ == "__main__":
    sys.exit(main())
