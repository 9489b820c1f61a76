"""A numpy that cannot be imported: the conversions raise the import error,
and the import is not tried again."""
import sys
import unittest

# Before numpy is imported anywhere in this process.
sys.modules["numpy.core.multiarray"] = None

import _quorvel as q  # noqa: E402


class NumpyImportFailure(unittest.TestCase):
    def test_failure_is_reported_and_not_retried(self):
        raster = q.Raster.ConstructEmpty(q.Raster.R8, q.ivec3(2, 2, 2))
        with self.assertRaises(ImportError) as first:
            q.GetRasterAsNumpyArray(raster)
        self.assertEqual(str(first.exception), "numpy.core.multiarray failed to import")

        # numpy would import now; the failure stands all the same.
        del sys.modules["numpy.core.multiarray"]
        import numpy  # noqa: F401
        with self.assertRaises(ImportError) as second:
            q.GetRasterAsNumpyArray(raster)
        self.assertEqual(str(second.exception), "numpy.core.multiarray failed to import")
        with self.assertRaises(ImportError):
            q.GetRasterFromNumpyArray(numpy.zeros((1, 1, 1), numpy.uint8))


if __name__ == "__main__":
    unittest.main()
