"""Rasters to numpy arrays and back through _quorvel."""
import gc
import unittest

import numpy as np

import _quorvel as q

R = q.Raster

# element type, channels -> the raster type that holds them exactly
EXACT_TYPES = [
    (np.uint8, (R.R8, R.RG8, R.RGB8, R.RGBA8)),
    (np.uint16, (R.R16, R.RG16, R.RGB16, R.RGBA16)),
    (np.uint32, (R.R32, R.RG32, R.RGB32, R.RGBA32)),
    (np.float32, (R.RF, R.RGF, R.RGBF, R.RGBAF)),
    (np.float16, (R.RHF, R.RGHF, R.RGBHF, R.RGBAHF)),
]


def size_of(raster):
    s = raster.GetSize()
    return (s.x, s.y, s.z)


def pattern(shape, dtype):
    values = np.arange(int(np.prod(shape)), dtype=np.float64).reshape(shape)
    if np.issubdtype(dtype, np.integer):
        values = values % (np.iinfo(dtype).max + 1)
    return values.astype(dtype)


class ShapesAndTypes(unittest.TestCase):
    def test_rgb8_raster_gives_uint8_array_with_and_without_channel_axis(self):
        raster = R.ConstructEmpty(R.RGB8, q.ivec3(4, 2, 1))
        array = q.GetRasterAsNumpyArray(raster)
        self.assertEqual(array.shape, (1, 2, 4, 3))
        self.assertEqual(array.dtype, np.uint8)
        self.assertEqual(q.GetRasterAsNumpyArray(raster, False).shape, (1, 2, 4))

    def test_float32_volume_gives_rf_raster(self):
        raster = q.GetRasterFromNumpyArray(np.zeros((5, 6, 7), np.float32))
        self.assertEqual(raster.GetDataType(), R.RF)
        self.assertEqual(size_of(raster), (7, 6, 5))

    def test_every_exact_type_round_trips(self):
        # Odd widths give the 8- and 16-bit rasters padded rows: the arrays
        # must be dense and the voxels unchanged both ways.
        for dtype, types in EXACT_TYPES:
            for channels, raster_type in enumerate(types, start=1):
                with self.subTest(dtype=np.dtype(dtype).name, channels=channels):
                    volume = pattern((3, 5, 7, channels), dtype)
                    raster = q.GetRasterFromNumpyArray(volume)
                    self.assertEqual(raster.GetDataType(), raster_type)
                    self.assertEqual(size_of(raster), (7, 5, 3))
                    back = q.GetRasterAsNumpyArray(raster)
                    self.assertEqual(back.dtype, np.dtype(dtype))
                    self.assertEqual(back.dtype.itemsize, np.dtype(dtype).itemsize)
                    self.assertTrue(back.flags.c_contiguous and back.flags.writeable)
                    np.testing.assert_array_equal(back, volume)

    def test_three_dimensions_are_one_channel(self):
        volume = pattern((2, 3, 5), np.uint16)
        raster = q.GetRasterFromNumpyArray(volume)
        self.assertEqual(raster.GetDataType(), R.R16)
        np.testing.assert_array_equal(q.GetRasterAsNumpyArray(raster, False), volume)
        np.testing.assert_array_equal(q.GetRasterAsNumpyArray(raster), volume[..., None])

    def test_padded_rows_map_to_dense_arrays(self):
        volume = pattern((2, 3, 1, 3), np.uint8)  # RGB8 rows of 3 bytes
        raster = q.GetRasterFromNumpyArray(volume)
        self.assertGreater(raster.GetScanLineSizeAligned(), raster.GetScanLineSize())
        np.testing.assert_array_equal(q.GetRasterAsNumpyArray(raster), volume)


class Refusals(unittest.TestCase):
    def test_types_and_channels_without_an_exact_raster_type_raise_type_error(self):
        cases = [
            np.zeros((1, 2, 2, 5), np.uint8),  # five channels
            np.zeros((1, 2, 2, 0), np.uint8),  # none
            np.zeros((2, 2, 2), np.float64),
            np.zeros((2, 2, 2), np.int16),
            np.zeros((2, 2, 2), np.uint64),
            np.zeros((2, 2, 2), np.uint),  # numpy's unsigned long: 8 bytes here
            np.zeros((2, 2, 2), np.bool_),
            np.zeros((2, 2), np.uint8),
            np.zeros((1, 1, 2, 2, 1), np.uint8),
        ]
        for array in cases:
            with self.subTest(shape=array.shape, dtype=array.dtype.name):
                with self.assertRaises(TypeError):
                    q.GetRasterFromNumpyArray(array)

    def test_something_else_than_an_array_raises_type_error(self):
        with self.assertRaises(TypeError):
            q.GetRasterFromNumpyArray([[[1, 2]]])


class Layouts(unittest.TestCase):
    def test_strided_and_byte_swapped_arrays_are_read_by_value(self):
        base = pattern((4, 6, 10), np.uint16)
        for array in (base[:, ::2, 1::3], base.transpose(2, 1, 0), base.astype('>u2')):
            with self.subTest(strides=array.strides, order=array.dtype.byteorder):
                raster = q.GetRasterFromNumpyArray(array)
                np.testing.assert_array_equal(q.GetRasterAsNumpyArray(raster, False), array)

    def test_array_owns_a_copy_that_outlives_the_raster(self):
        volume = pattern((2, 4, 4), np.float32)
        raster = q.GetRasterFromNumpyArray(volume)
        array = q.GetRasterAsNumpyArray(raster, False)
        self.assertIsNotNone(array.base)
        again = q.GetRasterAsNumpyArray(raster, False)
        array[0, 0, 0] = 99.0
        self.assertEqual(again[0, 0, 0], volume[0, 0, 0])  # no shared bytes
        del raster, again
        gc.collect()
        np.testing.assert_array_equal(array[1], volume[1])


if __name__ == "__main__":
    unittest.main()
