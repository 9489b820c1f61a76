"""Projects through _quorvel: a numpy volume written through a reader,
converted, opened and read back; reader errors and assertions as Python
exceptions."""
import os
import subprocess
import tempfile
import unittest

import numpy as np
import tifffile

import _quorvel as q


def convert(source, folder, name):
    project = q.CreateProject(folder, name)
    driver = q.ConversionDriver()
    driver.SetInput(source)
    driver.SetOutput(project)
    driver.Start()
    failed, message = driver.HasFailed(), driver.GetErrorMessage()
    del driver
    project.Close()
    return failed, message


class Projects(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def test_numpy_volume_round_trips_through_a_project(self):
        # Odd sizes: the reader's planes and the blocks' rows are padded.
        volume = (np.arange(11 * 13 * 29, dtype=np.uint32).reshape(11, 13, 29) * 37 % 65521).astype(np.uint16)
        tiff = os.path.join(self.folder.name, "volume.tif")
        tifffile.imwrite(tiff, volume, photometric="minisblack")
        source = q.OpenTIFF(tiff)
        size = source.GetSize()
        self.assertEqual((size.x, size.y, size.z), (29, 13, 11))
        plane = q.GetRasterAsNumpyArray(source.ReadBlock(q.ivec3(0, 0, 4), q.ivec3(29, 13, 1), 0), False)
        np.testing.assert_array_equal(plane[0], volume[4])

        self.assertEqual(convert(source, self.folder.name, "volume"), (False, ""))
        path = os.path.join(self.folder.name, "volume")
        project = q.OpenProject(path)
        self.assertEqual(project.GetStatus(), q.PS_VALID)
        self.assertEqual(project.GetDataType(), q.UINT16)
        block = project.GetBlockSynchronous(0, 0, q.MemoryReservation(), False)
        self.assertTrue(block.Valid())
        array = q.GetRasterAsNumpyArray(block, False)
        np.testing.assert_array_equal(array[:11, :13, :29], volume)
        project.Close()

        # The same block read by the engine in C++.
        dump = os.path.join(self.folder.name, "block.raw")
        subprocess.run([os.environ["READ_BLOCK"], path, "0", "0", dump], check=True)
        with open(dump, "rb") as f:
            self.assertEqual(f.read(), array.tobytes())

    def test_signed_volume_maps_back_to_its_values_in_every_plane(self):
        # Each plane has its own smallest value; one mapping serves them all.
        volume = np.arange(3 * 4 * 8, dtype=np.int16).reshape(3, 4, 8) * 10 - 100
        volume[:, 0, 0] = [-30000, -1000, 5]
        tiff = os.path.join(self.folder.name, "signed.tif")
        tifffile.imwrite(tiff, volume, photometric="minisblack")
        self.assertEqual(convert(q.OpenTIFF(tiff), self.folder.name, "signed"), (False, ""))
        project = q.OpenProject(os.path.join(self.folder.name, "signed"), q.OpenMode_ReadOnly)
        self.assertEqual((project.GetSourceValueScale(), project.GetSourceValueOffset()), (1.0, -32768.0))
        block = project.GetBlockSynchronous(0, 0, q.MemoryReservation(), False)
        stored = q.GetRasterAsNumpyArray(block, False)[:3, :4, :8]
        mapped = np.vectorize(project.ToSourceValue)(stored.astype(np.float64))
        np.testing.assert_array_equal(mapped, volume)
        project.Close()

    def test_a_project_that_does_not_open_raises_with_the_reason(self):
        missing = os.path.join(self.folder.name, "nonexistent")
        with self.assertRaises(RuntimeError) as raised:
            q.OpenProject(missing)
        self.assertEqual(str(raised.exception), "project not found: " + missing)
        not_a_project = os.path.join(self.folder.name, "notes.vxg")
        with open(not_a_project, "wb") as f:
            f.write(b"not a block file")
        with self.assertRaises(RuntimeError) as raised:
            q.OpenProject(not_a_project, q.OpenMode_ReadOnly)
        self.assertIn("notes.vxg", str(raised.exception))

    def test_decorators_apply_to_readers(self):
        volume = np.arange(3 * 5 * 6, dtype=np.uint8).reshape(3, 5, 6)
        tiff = os.path.join(self.folder.name, "small.tif")
        tifffile.imwrite(tiff, volume, photometric="minisblack")
        inverted = q.Invert(q.OpenTIFF(tiff))
        plane = q.GetRasterAsNumpyArray(inverted.ReadBlock(q.ivec3(0, 0, 1), q.ivec3(6, 5, 1), 0), False)
        np.testing.assert_array_equal(plane[0], 255 - volume[1])

    def test_reader_exceptions_arrive_with_the_readers_message(self):
        with self.assertRaises(RuntimeError) as raised:
            q.OpenTIFF(os.path.join(self.folder.name, "missing.tif"))
        self.assertEqual(str(raised.exception), "TIFFReader error")
        planar = os.path.join(self.folder.name, "planar.tif")
        tifffile.imwrite(planar, np.zeros((3, 5, 6), np.uint8), photometric="rgb", planarconfig="separate")
        with self.assertRaises(RuntimeError) as raised:
            q.OpenTIFF(planar)
        self.assertIn("separated mode", str(raised.exception))

    def test_assertion_arrives_as_assertion_error_and_is_not_kept(self):
        tiff = os.path.join(self.folder.name, "planes.tif")
        tifffile.imwrite(tiff, np.zeros((2, 6, 5), np.uint8), photometric="minisblack")
        source = q.OpenTIFF(tiff)
        with self.assertRaises(AssertionError) as raised:
            source.ReadBlock(q.ivec3(0, 0, 0), q.ivec3(2, 2, 1), 0)  # not a whole plane
        self.assertIn("Reading arbitrary block from tiff not supported", str(raised.exception))
        self.assertTrue(source.ReadBlock(q.ivec3(0, 0, 1), q.ivec3(5, 6, 1), 0).Valid())


if __name__ == "__main__":
    unittest.main()
