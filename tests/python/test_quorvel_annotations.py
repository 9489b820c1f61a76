"""The counting-point manager through _quorvel: points added to a converted
project's database, a counting CSV exported and imported back; and the
annotation and application classes a host drives on the flat interface."""
import ctypes
import os
import tempfile
import unittest

import numpy as np
import tifffile

import _quorvel as q

# Red, Green and Blue are colour ids 0, 3 and 5.
RED, GREEN, BLUE = 0, 3, 5


def converted_project(folder):
    tiff = os.path.join(folder, "small.tif")
    tifffile.imwrite(tiff, np.zeros((4, 6, 5), np.uint8), photometric="minisblack")
    project = q.CreateProject(folder, "small")
    driver = q.ConversionDriver()
    driver.SetInput(q.OpenTIFF(tiff))
    driver.SetOutput(project)
    driver.Start()
    if driver.HasFailed():
        raise RuntimeError(driver.GetErrorMessage())
    del driver
    project.Close()
    return q.OpenProject(os.path.join(folder, "small"))


def points_of(manager):
    return [((p.position.x, p.position.y, p.position.z), p.color, p.uniqueID) for p in manager.GetCountPointList()]


class CountingPoints(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.project = converted_project(self.folder.name)
        self.addCleanup(self.project.Close)
        # Project space to physical units about the centre: the same numbers.
        self.frame = q.CoordinateFrame(self.project.GetVoxelSize(), q.vec3(0, 0, 0))

    def manager(self):
        manager = q.CountingPointManager()
        manager.InjectDB(self.project.GetDBAccessor())
        return manager

    def test_a_counting_csv_is_exported_and_imported_back(self):
        manager = self.manager()
        manager.InsertPoint(q.vec3(1.5, -2, 3), BLUE)
        manager.InsertPoint(q.vec3(0, 0.25, 0), GREEN)
        self.assertEqual(manager.GetTotalCount(), 2)
        csv = os.path.join(self.folder.name, "points.csv")
        self.assertTrue(manager.DumpCSV(csv, self.frame))
        with open(csv) as f:
            self.assertEqual(f.read(), "color,x,y,z\n"
                                       "Blue,1.500000,-2.000000,3.000000\n"
                                       "Green,0.000000,0.250000,0.000000\n")

        # Another file replaces the points, in the database and in memory.
        other = os.path.join(self.folder.name, "other.csv")
        with open(other, "w") as f:
            f.write("color,x,y,z\nRed,1,2,3\n5,4,5,6\nRed,-1,-1,-1\n")
        self.assertTrue(manager.IngestCSV(other, self.frame))
        self.assertEqual(manager.GetTotalCount(), 3)
        counts = manager.GetCountMap()
        self.assertEqual((counts[RED], counts[GREEN], counts[BLUE]), (2, 0, 1))
        self.assertEqual(points_of(manager), [((1, 2, 3), RED, 0), ((4, 5, 6), BLUE, 1), ((-1, -1, -1), RED, 2)])
        self.assertEqual(points_of(self.manager()), points_of(manager))

        # The first file read back gives the first points again.
        self.assertTrue(manager.IngestCSV(csv, self.frame))
        self.assertEqual(points_of(manager), [((1.5, -2, 3), BLUE, 0), ((0, 0.25, 0), GREEN, 1)])
        self.assertEqual(q.CountingPointManager.GetColorNameByID(GREEN), "Green")

    def test_a_refused_file_changes_nothing(self):
        manager = self.manager()
        manager.InsertPoint(q.vec3(1, 1, 1), RED)
        before = points_of(manager)
        bad = os.path.join(self.folder.name, "bad.csv")
        with open(bad, "w") as f:
            f.write("color,x,y,z\nRed,1,x,3\n")
        with self.assertRaisesRegex(RuntimeError, "bad.csv"):
            manager.IngestCSV(bad, self.frame)
        with self.assertRaisesRegex(RuntimeError, "absent.csv"):
            manager.IngestCSV(os.path.join(self.folder.name, "absent.csv"), self.frame)
        self.assertEqual(points_of(manager), before)
        self.assertEqual(points_of(self.manager()), before)
        self.assertEqual(manager.GetTotalCount(), 1)

    def test_the_project_imports_and_exports_counting_csv_without_further_set_up(self):
        # The module registers the engine's annotation services itself.
        with open(os.path.join(self.folder.name, "in.csv"), "w") as f:
            f.write("color,x,y,z\nRed,1,2,3\nBlue,0,0,0\n")
        experiment = self.project.GetCurrentExperiment()
        self.assertTrue(self.project.ImportCountCSV(experiment, os.path.join(self.folder.name, "in.csv")))
        self.assertEqual(self.project.GetNumberOfCounts(experiment), 2)
        out = os.path.join(self.folder.name, "out.csv")
        self.assertTrue(self.project.ExportCountCSV(experiment, out))
        with open(out) as f:
            self.assertEqual(f.read().splitlines()[1:], ["Red,1.000000,2.000000,3.000000",
                                                         "Blue,0.000000,0.000000,0.000000"])


class RegionsOfInterest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        self.project = converted_project(self.folder.name)
        self.addCleanup(self.project.Close)

    def manager(self):
        # No application around it: no project clamps the box.
        manager = q.ROIManager(None, False)
        manager.InjectDB(self.project.GetDBAccessor())
        return manager

    def test_saved_boxes_are_listed_in_id_order_and_stored_with_the_project(self):
        manager = self.manager()
        manager.SetRoiBB(q.vec3(3, 4, 5), q.vec3(1, 1, 1), True)
        self.assertEqual((manager.GetMin().x, manager.GetMax().z), (1, 5))
        manager.SaveRoiMeta(True)
        manager.SaveRoiMeta(False)
        self.assertEqual([meta.id for meta in manager.GetRoiList()], [1, -1])
        self.assertEqual(manager.GetSelectedRoiID(), 1)

        reopened = self.manager()
        self.assertEqual([meta.id for meta in reopened.GetRoiList()], [1, -1])
        box = reopened.GetRoiList()[0]
        self.assertEqual((box.maximum.x, box.maximum.y, box.maximum.z), (3, 4, 5))
        self.assertEqual((reopened.GetNextRoiID(), reopened.GetNextOverlapRoiID()), (2, -2))
        self.assertEqual(q.ROIManager.ConvertROIDataSizeToString(1001), "1.00  KB")


class FlatInterface(unittest.TestCase):
    def test_the_host_classes_have_their_flat_functions(self):
        library = ctypes.CDLL(os.environ["LUMIVOX_LIBRARY"])
        for name in ["CSharp_new_CountingPointManager__SWIG_0", "CSharp_CountingPointManager_InjectDB",
                     "CSharp_CountingPointManager_IngestCSV", "CSharp_CountingPointManager_DumpJSON",
                     "CSharp_CountingPointManager_GetCountPointList", "CSharp_ColorPoint_uniqueID_get",
                     "CSharp_new_CountProofreader", "CSharp_new_CoordinateFrame__SWIG_1",
                     "CSharp_VRSelector_TrySetState", "CSharp_VRSelector_ShouldUseVirtualDisplay",
                     "CSharp_DDEHandler_CheckForPrivateServerLaunch",
                     "CSharp_OnionTrackingManager_DumpCSV", "CSharp_DecoratorToolManager_PushArrow",
                     "CSharp_ROIManager_SelectRoiByID", "CSharp_ROIManager_GetRoiList"]:
            self.assertTrue(hasattr(library, name), name)


if __name__ == "__main__":
    unittest.main()
