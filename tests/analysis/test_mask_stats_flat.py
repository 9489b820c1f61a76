"""The mask statistics calculator driven as a host drives it: through the flat
host interface of libLumivox.so, called with ctypes. The core's calculator
measures a converted project's region on one thread while another polls
progress and status; the exported table is read back with the csv module
and compared with a reference worked out here from the voxel formulas."""
import csv
import ctypes
import os
import subprocess
import sys
import tempfile
import threading
import unittest

# The host of the flat interface test, with the calls made here added.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
from test_flat_interface import P, SIGNATURES, Host  # noqa: E402

MASK_STATS_SIGNATURES = {
    "CSharp_new_Core__SWIG_0": (P, []),
    "CSharp_new_Core__SWIG_1": (P, [P, ctypes.c_uint]),
    "CSharp_delete_Core": (None, [P]),
    "CSharp_Core_IsFullMode": (ctypes.c_uint, [P]),
    "CSharp_Core_GetMaskStatsCalculator": (P, [P]),
    "CSharp_OpenProject__SWIG_1": (P, [ctypes.c_char_p]),
    "CSharp_delete_Project": (None, [P]),
    "CSharp_MaskStatsCalculator_SetProject": (None, [P, P]),
    "CSharp_MaskStatsCalculator_Calculate": (ctypes.c_uint, [P, ctypes.c_char_p, ctypes.c_int]),
    "CSharp_MaskStatsCalculator_GetMaskStatisticsProgress": (ctypes.c_int, [P]),
    "CSharp_MaskStatsCalculator_GetMaskStatisticsStatus": (ctypes.c_int, [P]),
    "CSharp_MaskStatsCalculator_ExportResultsToCSV": (ctypes.c_uint, [P, ctypes.c_char_p]),
    "CSharp_MaskStatsCalculator_Clear": (None, [P]),
}
SIGNATURES.update(MASK_STATS_SIGNATURES)

DONE = 2
# What make_mask_stats_project writes: 32^3 voxels, the region's box from
# voxel (6, 4, 10) with 20 x 24 x 16 voxels, voxel size 0.5 x 1 x 2.
ORIGIN = (6, 4, 10)
SIZE = (20, 24, 16)
VOXEL_SIZE = (0.5, 1.0, 2.0)


def intensity(x, y, z):
    return (x * 7 + y * 13 + z * 29) % 500


def mask_id(x, y, z):
    if (x + y + z) % 3 == 0:
        return 0
    return 1 + (x // 5 + 2 * (y // 6) + 3 * (z // 4)) % 7


def reference():
    """Per mask id: the volume, the mean intensity and the centroid."""
    found = {}
    centre = [(s - 1) * 0.5 for s in SIZE]
    for z in range(SIZE[2]):
        for y in range(SIZE[1]):
            for x in range(SIZE[0]):
                mask = mask_id(x, y, z)
                if mask == 0:
                    continue
                entry = found.setdefault(mask, [0, 0.0, [0.0, 0.0, 0.0]])
                entry[0] += 1
                entry[1] += intensity(ORIGIN[0] + x, ORIGIN[1] + y, ORIGIN[2] + z)
                for axis, position in enumerate((x, y, z)):
                    entry[2][axis] += position - centre[axis]
    voxel_volume = VOXEL_SIZE[0] * VOXEL_SIZE[1] * VOXEL_SIZE[2]
    return {mask: (count * voxel_volume, total / count, [p / count * VOXEL_SIZE[a] for a, p in enumerate(positions)])
            for mask, (count, total, positions) in found.items()}


class MaskStatsThroughTheFlatInterface(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.host = Host(os.environ["LUMIVOX_LIBRARY"])

    def test_both_modes_of_the_core_hold_a_calculator(self):
        host = self.host
        reduced = host.CSharp_new_Core__SWIG_0()
        dpi = host.CSharp_new_ivec2(96, 96)
        full = host.CSharp_new_Core__SWIG_1(dpi, 1)
        host.CSharp_delete_ivec2(dpi)
        try:
            self.assertEqual([host.CSharp_Core_IsFullMode(core) for core in (reduced, full)], [0, 1])
            for core in (reduced, full):
                self.assertIsNotNone(host.CSharp_Core_GetMaskStatsCalculator(core))
                self.assertEqual(host.CSharp_MaskStatsCalculator_GetMaskStatisticsStatus(
                    host.CSharp_Core_GetMaskStatsCalculator(core)), 0)
        finally:
            host.CSharp_delete_Core(full)
            host.CSharp_delete_Core(reduced)

    def test_a_polled_calculation_exports_one_row_per_mask(self):
        work = tempfile.TemporaryDirectory()
        self.addCleanup(work.cleanup)
        made = subprocess.run([os.environ["MAKE_MASK_STATS_PROJECT"], work.name], check=True, capture_output=True)
        experiment = made.stdout.decode().strip().encode()

        host = self.host
        host.exceptions.clear()
        core = host.CSharp_new_Core__SWIG_0()
        project = host.CSharp_OpenProject__SWIG_1(os.path.join(work.name, "stats", "stats.vxg").encode())
        self.assertIsNotNone(project)
        try:
            calculator = host.CSharp_Core_GetMaskStatsCalculator(core)
            host.CSharp_MaskStatsCalculator_SetProject(calculator, project)
            self.assertEqual(host.CSharp_MaskStatsCalculator_GetMaskStatisticsProgress(calculator), 0)

            finished = []
            worker = threading.Thread(
                target=lambda: finished.append(host.CSharp_MaskStatsCalculator_Calculate(calculator, experiment, 1)))
            progress, statuses = [], []
            worker.start()
            while worker.is_alive():
                progress.append(host.CSharp_MaskStatsCalculator_GetMaskStatisticsProgress(calculator))
                statuses.append(host.CSharp_MaskStatsCalculator_GetMaskStatisticsStatus(calculator))
            worker.join()
            progress.append(host.CSharp_MaskStatsCalculator_GetMaskStatisticsProgress(calculator))
            statuses.append(host.CSharp_MaskStatsCalculator_GetMaskStatisticsStatus(calculator))

            self.assertEqual(finished, [1])
            self.assertEqual(progress, sorted(progress), "the progress never goes back")
            self.assertEqual(progress[-1], 100)
            self.assertEqual(statuses[-1], DONE)
            self.assertTrue(set(statuses) <= {0, 1, DONE}, statuses)

            table = os.path.join(work.name, "stats.csv")
            self.assertEqual(host.CSharp_MaskStatsCalculator_ExportResultsToCSV(calculator, table.encode()), 1)
            host.CSharp_MaskStatsCalculator_Clear(calculator)
            self.assertEqual(host.CSharp_MaskStatsCalculator_GetMaskStatisticsStatus(calculator), 0)
        finally:
            host.CSharp_delete_Project(project)
            host.CSharp_delete_Core(core)
        self.assertEqual(host.exceptions, [])

        with open(table, newline="", encoding="cp1252") as stream:
            rows = list(csv.reader(stream))
        self.assertEqual(rows[0][:2], ["Mask", "Volume (nm\u00b3)"])
        self.assertEqual(rows[0][5:], ["Min Intensity", "Max Intensity", "Sum Intensity", "Mean Intensity",
                                       "Standard Deviation Intensity"])
        expected = reference()
        self.assertEqual([int(row[0]) for row in rows[1:]], sorted(expected))
        for row in rows[1:]:
            volume, mean, centroid = expected[int(row[0])]
            self.assertAlmostEqual(float(row[1]) / volume, 1.0, places=5, msg=row)
            self.assertAlmostEqual(float(row[8]) / mean, 1.0, places=5, msg=row)
            for axis in range(3):
                self.assertAlmostEqual(float(row[2 + axis]), centroid[axis], delta=1e-4 * max(1.0, abs(centroid[axis])),
                                       msg=row)


if __name__ == "__main__":
    unittest.main()
