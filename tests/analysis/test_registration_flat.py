"""Image registration driven as a host drives it: through the flat host
interface of libLumivox.so, called with ctypes. Three TIFF series (32^3, the
second and third shifted) are added, three ".tif" targets are written in the
background while the progress is polled, and libtiff reads the three
results back as unsigned 16-bit volumes, the moving ones registered."""
import ctypes
import ctypes.util
import math
import os
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
from test_flat_interface import P, SIGNATURES, Host  # noqa: E402

REGISTRATION_SIGNATURES = {
    "CSharp_new_ElastixRegistration": (P, []),
    "CSharp_delete_ElastixRegistration": (None, [P]),
    "CSharp_ElastixRegistration_AddImageSeries": (ctypes.c_uint, [P, P]),
    "CSharp_ElastixRegistration_WriteRegisteredFiles": (ctypes.c_uint, [P, P]),
    "CSharp_ElastixRegistration_GetProgress": (ctypes.c_float, [P]),
    "CSharp_new_StringVector__SWIG_0": (P, []),
    "CSharp_StringVector_Add": (None, [P, ctypes.c_char_p]),
    "CSharp_delete_StringVector": (None, [P]),
}
SIGNATURES.update(REGISTRATION_SIGNATURES)

SIZE = 32
SHIFTS = ((0, 0, 0), (3, 2, 1), (-2, 1, 2))
TIFFTAG_IMAGEWIDTH, TIFFTAG_IMAGELENGTH, TIFFTAG_BITSPERSAMPLE = 256, 257, 258
TIFFTAG_SAMPLESPERPIXEL, TIFFTAG_PHOTOMETRIC, TIFFTAG_PLANARCONFIG = 277, 262, 284
TIFFTAG_ROWSPERSTRIP, TIFFTAG_SAMPLEFORMAT = 278, 339


def load_libtiff():
    tiff = ctypes.CDLL(ctypes.util.find_library("tiff") or "libtiff.so.6")
    tiff.TIFFOpen.restype = P
    tiff.TIFFOpen.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
    tiff.TIFFClose.argtypes = [P]
    tiff.TIFFWriteScanline.argtypes = [P, P, ctypes.c_uint32, ctypes.c_uint16]
    tiff.TIFFReadScanline.argtypes = [P, P, ctypes.c_uint32, ctypes.c_uint16]
    tiff.TIFFReadDirectory.argtypes = [P]
    tiff.TIFFGetField.argtypes = None  # variadic
    tiff.TIFFSetField.argtypes = None
    return tiff


# Six smooth blobs of different sizes spread through the volume, on a
# background of 0 (the layout of the C++ registration tests).
BLOBS = ((8, 9, 10, 4, 20000), (22, 10, 12, 3, 12000), (12, 22, 20, 5, 15000),
         (24, 23, 8, 3, 9000), (16, 16, 24, 3, 11000), (7, 24, 6, 2.5, 8000))


def value(x, y, z, shift):
    px, py, pz = x - shift[0], y - shift[1], z - shift[2]
    return int(sum(height * math.exp(-((px - bx) ** 2 + (py - by) ** 2 + (pz - bz) ** 2) / (2 * r * r))
                   for bx, by, bz, r, height in BLOBS))


def correlation(a, b):
    """Normalised cross-correlation of two equally long voxel lists."""
    mean_a, mean_b = sum(a) / len(a), sum(b) / len(b)
    ab = sum((u - mean_a) * (v - mean_b) for u, v in zip(a, b))
    aa = sum((u - mean_a) ** 2 for u in a)
    bb = sum((v - mean_b) ** 2 for v in b)
    return ab / math.sqrt(aa * bb)


def write_slice(tiff, path, rows):
    handle = tiff.TIFFOpen(path.encode(), b"w")
    assert handle, path
    for tag, number in ((TIFFTAG_IMAGEWIDTH, SIZE), (TIFFTAG_IMAGELENGTH, SIZE), (TIFFTAG_BITSPERSAMPLE, 16),
                        (TIFFTAG_SAMPLESPERPIXEL, 1), (TIFFTAG_PHOTOMETRIC, 1), (TIFFTAG_PLANARCONFIG, 1),
                        (TIFFTAG_ROWSPERSTRIP, SIZE)):
        tiff.TIFFSetField(P(handle), ctypes.c_uint32(tag), ctypes.c_uint32(number))
    for y, row in enumerate(rows):
        line = (ctypes.c_uint16 * SIZE)(*row)
        assert tiff.TIFFWriteScanline(handle, ctypes.cast(line, P), y, 0) == 1
    tiff.TIFFClose(handle)


def read_volume(tiff, path):
    """The pages of a TIFF file as (bits, sample format, voxels)."""
    handle = tiff.TIFFOpen(path.encode(), b"r")
    assert handle, path
    bits, sample_format, width, height = ctypes.c_uint16(), ctypes.c_uint16(1), ctypes.c_uint32(), ctypes.c_uint32()
    tiff.TIFFGetField(P(handle), ctypes.c_uint32(TIFFTAG_BITSPERSAMPLE), ctypes.byref(bits))
    tiff.TIFFGetField(P(handle), ctypes.c_uint32(TIFFTAG_SAMPLEFORMAT), ctypes.byref(sample_format))
    tiff.TIFFGetField(P(handle), ctypes.c_uint32(TIFFTAG_IMAGEWIDTH), ctypes.byref(width))
    tiff.TIFFGetField(P(handle), ctypes.c_uint32(TIFFTAG_IMAGELENGTH), ctypes.byref(height))
    voxels = []
    pages = 0
    while True:
        pages += 1
        for y in range(height.value):
            line = (ctypes.c_uint16 * width.value)()
            assert tiff.TIFFReadScanline(handle, ctypes.cast(line, P), y, 0) == 1
            voxels.extend(line)
        if not tiff.TIFFReadDirectory(handle):
            break
    tiff.TIFFClose(handle)
    return bits.value, sample_format.value, (width.value, height.value, pages), voxels


class RegistrationThroughTheFlatInterface(unittest.TestCase):
    def test_three_tiff_series_are_registered_into_three_tiff_files(self):
        host = Host(os.environ["LUMIVOX_LIBRARY"])
        tiff = load_libtiff()
        with tempfile.TemporaryDirectory() as root:
            registration = host.CSharp_new_ElastixRegistration()
            try:
                moving = []
                for index, shift in enumerate(SHIFTS):
                    files = host.CSharp_new_StringVector__SWIG_0()
                    voxels = []
                    for z in range(SIZE):
                        path = os.path.join(root, "series %d" % index, "z%02d.tif" % z)
                        os.makedirs(os.path.dirname(path), exist_ok=True)
                        rows = [[value(x, y, z, shift) for x in range(SIZE)] for y in range(SIZE)]
                        voxels.extend(v for row in rows for v in row)
                        write_slice(tiff, path, rows)
                        host.CSharp_StringVector_Add(files, path.encode())
                    self.assertTrue(host.CSharp_ElastixRegistration_AddImageSeries(registration, files))
                    host.CSharp_delete_StringVector(files)
                    moving.append(voxels)

                targets = [os.path.join(root, "out '%d'.tif" % i) for i in range(3)]
                paths = host.CSharp_new_StringVector__SWIG_0()
                for target in targets:
                    host.CSharp_StringVector_Add(paths, target.encode())
                self.assertTrue(host.CSharp_ElastixRegistration_WriteRegisteredFiles(registration, paths))
                host.CSharp_delete_StringVector(paths)
                deadline = time.monotonic() + 600
                while host.CSharp_ElastixRegistration_GetProgress(registration) < 1.0:
                    self.assertLess(time.monotonic(), deadline)
                    time.sleep(0.05)
            finally:
                host.CSharp_delete_ElastixRegistration(registration)

            for target in targets:
                bits, sample_format, size, voxels = read_volume(tiff, target)
                self.assertEqual((bits, sample_format, size), (16, 1, (SIZE, SIZE, SIZE)), target)
                self.assertGreater(max(voxels), 60000, target)
            # The fixed image spans the whole range; ITK's rescale truncates
            # the scaled value, so the top may land on 65534.
            fixed = read_volume(tiff, targets[0])[3]
            self.assertEqual(min(fixed), 0)
            self.assertGreaterEqual(max(fixed), 65534)
            # Each moving series comes out registered onto the fixed one.
            for index in (1, 2):
                registered = correlation(fixed, read_volume(tiff, targets[index])[3])
                self.assertGreater(registered, 0.95, targets[index])
                self.assertGreater(registered, correlation(fixed, moving[index]), targets[index])
            self.assertEqual(host.exceptions, [])


if __name__ == "__main__":
    unittest.main()
