"""Imports through _quorvel as a scientist runs them: a file of the wrong kind
is refused with the reason and leaves the project's records as they were,
also after the project is reopened; a table's number that its column cannot
hold is refused naming its line; a mesh's material library outside the
model's folder is skipped with a warning that names it."""
import os
import sys
import tempfile
import unittest
import warnings

import numpy as np
import tifffile

# Project databases and settings live in the home's application data: a home
# of this suite's own.
HOME = tempfile.TemporaryDirectory()
os.environ["LUMIVOX_HOME_ROOT"] = HOME.name

try:
    import _quorvel as q  # noqa: E402
except ImportError:  # run by hand: the module of this checkout's build
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "build", "src", "python"))
    import _quorvel as q  # noqa: E402

COUNTS = "color,x,y,z\nRed,1,2,3\nBlue,4,5,6\nRed,0,0,0\nGreen,1,1,1\n5,2,2,2\n"
SWC = ("# two neurons\n"
       "1 1 0 0 0 5 -1\n2 3 1 0 0 1 1\n3 3 2 1 0 1 2\n4 3 -1 0 0 1 1\n5 2 0 -1 0 0.5 1\n6 2 0 -2 0 0.5 5\n"
       "7 1 4 0 0 4 -1\n8 3 4.5 0 0 1 7\n9 3 5 0 0 1 8\n10 3 3.5 0.5 0 1 7\n11 3 3 0.5 0 1 10\n")
TRACE_JSON = '{\n   "traceList" : {\n      "Red" : [ { "frame" : 0, "x" : 1, "y" : 2, "z" : 3 } ]\n   }\n}\n'
NOTE = "Counted on Monday.\nNothing unusual.\n"


class Imports(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        tiff = self.path("small.tif")
        tifffile.imwrite(tiff, np.zeros((4, 6, 5), np.uint8), photometric="minisblack")
        project = q.CreateProject(self.folder.name, "small")
        driver = q.ConversionDriver()
        driver.SetInput(q.OpenTIFF(tiff))
        driver.SetOutput(project)
        driver.Start()
        self.assertFalse(driver.HasFailed(), driver.GetErrorMessage())
        del driver
        project.Close()
        self.project = self.reopen()

    def tearDown(self):
        self.project.Close()

    def path(self, name):
        return os.path.join(self.folder.name, name)

    def write_bytes(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def write(self, name, text):
        with open(self.path(name), "w") as f:
            f.write(text)
        return self.path(name)

    def reopen(self):
        if getattr(self, "project", None):
            self.project.Close()
        self.project = q.OpenProject(self.path("small"))
        self.experiment = self.project.GetCurrentExperiment()
        return self.project

    def test_a_file_of_another_kind_never_erases(self):
        e = self.experiment
        self.assertTrue(self.project.ImportCountCSV(e, self.write("counts.csv", COUNTS)))
        self.assertTrue(self.project.ImportSkeletonSWC(e, [self.write("two.swc", SWC)]))
        self.assertEqual((self.project.GetNumberOfCounts(e), self.project.GetNumberOfSkeletonNodes(e)), (5, 11))
        wrong = [
            (self.project.ImportCountCSV, self.path("two.swc"), "it holds no counting points"),
            (self.project.ImportCountCSV, self.write("traces.json", TRACE_JSON), "it holds no counting points"),
            (self.project.ImportCountCSV, self.write("note.txt", NOTE), "it holds no counting points"),
            (self.project.ImportCountJSON, self.path("traces.json"), "it holds no counting points"),
            (self.project.ImportTraceCSV, self.path("counts.csv"), "fields instead of 5"),
            (self.project.ImportMeasurementCSV, self.path("note.txt"), "it holds no measurements"),
            # Bytes that are not UTF-8 are quoted escaped, so the reason still reaches the script.
            (self.project.ImportCountCSV, self.write_bytes("binary.csv", b"color,x,y,z\nRed,1,2,3\n6\x14\xa7,1,2,3\n"),
             r"line 3: .*\\xA7"),
        ]
        for importer, path, reason in wrong:
            with self.subTest(importer=importer.__name__, file=os.path.basename(path)):
                with self.assertRaisesRegex(RuntimeError, reason) as refused:
                    importer(e, path)
                self.assertIn(path, str(refused.exception))
        with self.assertRaisesRegex(RuntimeError, r"note.txt: it holds no NEURON sections with pt3dadd points\. "
                                                  r"The stored skeleton was left as it was\."):
            self.project.ImportSkeletonHOC(e, [self.path("note.txt")])

        for reopened in (False, True):
            if reopened:
                self.reopen()
            with self.subTest(reopened=reopened):
                e = self.experiment
                self.assertEqual(self.project.GetNumberOfCounts(e), 5)
                self.assertEqual(self.project.GetNumberOfSkeletonNodes(e), 11)
                self.assertEqual(self.project.GetNumberOfTraces(e), 0)
                out = self.path("out%d.csv" % reopened)
                self.assertTrue(self.project.ExportCountCSV(e, out))
                with open(out) as f:
                    self.assertEqual(f.read(), "color,x,y,z\nRed,1.000000,2.000000,3.000000\n"
                                               "Blue,4.000000,5.000000,6.000000\nRed,0.000000,0.000000,0.000000\n"
                                               "Green,1.000000,1.000000,1.000000\nBlue,2.000000,2.000000,2.000000\n")

    def test_a_table_number_its_column_cannot_hold_is_refused_naming_its_line(self):
        e = self.experiment
        cells = self.write("cells.csv", "id,area,kind\n1,2.5,a\n2,3.5,b")
        self.assertTrue(self.project.ImportMultivariateDataCSV(e, cells))
        self.assertEqual(self.project.GetNumberOfMVDPoints(e), 2)
        huge = self.write("huge.csv", "id,area,kind\n1,2.5,a\n" + "7" * 80000 + ",3.5,b\n")
        with self.assertRaisesRegex(RuntimeError, r"huge.csv: Line 3, column 1: the whole number 7{40}\.\.\. "
                                                  r"\(80000 characters\) is beyond"):
            self.project.ImportMultivariateDataCSV(e, huge)
        with self.assertRaisesRegex(RuntimeError, "it holds no table rows"):
            self.project.ImportMultivariateDataCSV(e, self.write("header.csv", "id,area,kind"))
        self.reopen()
        self.assertEqual(self.project.GetNumberOfMVDPoints(self.experiment), 2)

    def test_a_material_library_outside_the_models_folder_is_skipped_with_a_warning(self):
        os.mkdir(self.path("model"))
        self.write("red.mtl", "newmtl red\nKd 1 0 0\n")
        model = self.write(os.path.join("model", "tri.obj"),
                           "mtllib ../red.mtl\nusemtl red\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n")
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            self.assertTrue(self.project.ImportMeshOBJsSync(self.experiment, [model]))
        messages = [str(w.message) for w in caught if issubclass(w.category, RuntimeWarning)]
        self.assertTrue(any(model + ': the material library "../red.mtl" is outside the model\'s folder and is skipped'
                            in m for m in messages), messages)
        self.assertEqual(self.project.GetMeshNamesAndSizes(self.experiment)["tri.obj"], (3, 1))


if __name__ == "__main__":
    unittest.main()
