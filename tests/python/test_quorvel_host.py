"""What a script gets from _quorvel as a host: the shipped settings, values it
owns and frees, failures as exceptions with the engine's reason, conversions
that keep the source's calibration, and help() that names the arguments."""
import os
import pydoc
import re
import subprocess
import sys
import tempfile
import textwrap
import unittest

import numpy as np
import tifffile

# Project databases and settings live in the home's application data: a home
# of this suite's own, so that suites running side by side never share them.
HOME = tempfile.TemporaryDirectory()
os.environ["LUMIVOX_HOME_ROOT"] = HOME.name

import _quorvel as q  # noqa: E402

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data")


def shipped_setting(name):
    with open(os.path.join(DATA, "DefaultVarConfig.xml"), encoding="utf-8") as f:
        found = re.search(r'name="%s" value="([^"]*)"' % re.escape(name), f.read())
    return found.group(1)


def run_script(script, **environment):
    """Runs a script in a fresh interpreter (a module loads its settings
    once per process); its standard output and error as one text."""
    env = dict(os.environ, **environment)
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(script)], env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
    return done.returncode, done.stdout


def write_tiff(path, voxel=None, shape=(5, 7, 9)):
    """An ImageJ stack of odd size, calibrated in micrometres when `voxel`
    (x, y, z) is given."""
    data = (np.arange(np.prod(shape)) % 251).astype(np.uint8).reshape(shape)
    if voxel is None:
        tifffile.imwrite(path, data, photometric="minisblack")
    else:
        tifffile.imwrite(path, data, imagej=True, resolution=(1 / voxel[0], 1 / voxel[1]),
                         metadata={"spacing": voxel[2], "unit": "um"})


def convert(folder, tiff, name, before=None):
    project = q.CreateProject(folder, name)
    if before:
        before(project)
    driver = q.ConversionDriver()
    driver.SetInput(q.OpenTIFF(tiff))
    driver.SetOutput(project)
    driver.Start()
    if driver.HasFailed():
        raise RuntimeError(driver.GetErrorMessage())
    del driver
    project.Close()
    return q.OpenProject(os.path.join(folder, name))


class Settings(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def swc_types_in_a_script(self, **environment):
        code, output = run_script("""
            import _quorvel as q
            print("swcTypes=" + q.ConfigManager.GetStringVariable("swcTypes"))
            """, LUMIVOX_HOME_ROOT=self.folder.name, **environment)
        self.assertEqual(code, 0, output)
        return re.search(r"^swcTypes=(.*)$", output, re.M).group(1)

    def test_a_script_has_the_shipped_settings_and_the_users_own(self):
        shipped = shipped_setting("swcTypes")
        self.assertNotEqual(shipped, "")
        # No settings of the user's yet: the shipped ones, which become theirs.
        self.assertEqual(self.swc_types_in_a_script(), shipped)
        config = os.path.join(self.folder.name, ".local", "share", "Lumivox", "config.xml")
        self.assertTrue(os.path.isfile(config))
        # The user's own value wins, as in the application.
        with open(config, encoding="utf-8") as f:
            text = f.read()
        with open(config, "w", encoding="utf-8") as f:
            f.write(text.replace(shipped, "7:bouton;1:soma"))
        self.assertEqual(self.swc_types_in_a_script(), "7:bouton;1:soma")
        # An installed data folder named at run time is used instead.
        os.remove(config)
        self.assertEqual(self.swc_types_in_a_script(LUMIVOX_DATA_DIR=os.path.abspath(DATA)), shipped)

    def test_hoc_sections_are_listed_by_their_type_names(self):
        tiff = os.path.join(self.folder.name, "small.tif")
        write_tiff(tiff)
        project = convert(self.folder.name, tiff, "small")
        self.addCleanup(project.Close)
        swc = os.path.join(self.folder.name, "cell.swc")
        with open(swc, "w") as f:
            f.write("1 1 0 0 0 1 -1\n2 3 1 0 0 0.5 1\n3 3 2 0 0 0.5 2\n4 2 0 1 0 0.5 1\n")
        experiment = project.GetCurrentExperiment()
        self.assertTrue(project.ImportSkeletonSWC(experiment, [swc]))
        hoc = os.path.join(self.folder.name, "cell.hoc")
        self.assertTrue(project.ExportSkeletonHOC(experiment, hoc))
        with open(hoc) as f:
            lists = set(re.findall(r"^objref (\w+)", f.read(), re.M))
        self.assertTrue({"soma", "axon", "dendrite"} <= lists, lists)
        self.assertNotIn("Unknown", lists)


class Ownership(unittest.TestCase):
    def test_every_value_handed_out_is_of_a_type_the_module_frees(self):
        # A value of a type SWIG knows no destructor for is never freed; the
        # generated wrapper beside the module lists every one it hands out.
        wrapper = os.path.join(os.path.dirname(q.__file__), "quorvelPYTHON_wrap.cxx")
        with open(wrapper) as f:
            text = f.read()
        owned = set(re.findall(r"SWIG_NewPointerObj\([^;]*?SWIGTYPE_p_(\w+), SWIG_POINTER_OWN", text))
        unknown = set(re.findall(r"static swig_type_info _swigt__p_(\w+) = \{[^}]*\(void\*\)0, 0\};", text))
        self.assertGreater(len(owned), 20)
        self.assertEqual(sorted(owned & unknown), [])

    def test_getters_print_no_leak(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        tiff = os.path.join(folder.name, "small.tif")
        write_tiff(tiff)
        code, output = run_script("""
            import gc, os
            import _quorvel as q
            folder, tiff = %r, %r
            project = q.CreateProject(folder, "small")
            driver = q.ConversionDriver()
            source = q.OpenTIFF(tiff)
            driver.SetInput(source)
            driver.SetOutput(project)
            driver.Start()
            del driver
            project.Close()
            project = q.OpenProject(os.path.join(folder, "small"))
            e = project.GetCurrentExperiment()
            traces = q.PointTraceManager()
            traces.InsertPoint(1, 2, q.vec3(1, 2, 3))
            values = [project.GetDBAccessor(), project.GetReserver(), project.GetMeshNamesAndSizes(e),
                      project.GetMeshIOItemizedProgress(), project.GetMeshColors(e), project.GetCutplanes(e),
                      source.GetReader(), source.GetValueMapping(), traces.GetNearestPoint(q.vec3(0, 0, 0)),
                      traces.GetPositionAtFrame(1, 2), q.OnionTrackingManager().GetObjectScene(),
                      q.CountProofreader().GetSession()]
            print("handed out", len(values))
            del values
            gc.collect()
            project.Close()
            print("done")
            """ % (folder.name, tiff), LUMIVOX_HOME_ROOT=folder.name)
        self.assertEqual(code, 0, output)
        self.assertIn("handed out 12\n", output)
        self.assertIn("done\n", output)
        self.assertNotIn("memory leak", output)


class FailuresRaise(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        tiff = os.path.join(self.folder.name, "small.tif")
        write_tiff(tiff)
        self.project = convert(self.folder.name, tiff, "small")
        self.addCleanup(self.project.Close)
        self.experiment = self.project.GetCurrentExperiment()

    def path(self, name, text=None):
        path = os.path.join(self.folder.name, name)
        if text is not None:
            with open(path, "w") as f:
                f.write(text)
        return path

    def test_a_refused_file_raises_with_the_reason_and_changes_nothing(self):
        p, e = self.project, self.experiment
        good = self.path("good.csv", "name,frame,x,y,z\nRed,0,1,2,3\n")
        self.assertTrue(p.ImportTraceCSV(e, good))
        self.assertEqual(p.GetNumberOfTraces(e), 1)
        absent = self.path("absent.csv")
        rows = [
            ("trace CSV, unknown name", lambda: p.ImportTraceCSV(e, self.path("t.csv", "name,frame,x,y,z\nNoSuch,0,1,2,3\n")),
             '"NoSuch" is not the name of a trace'),
            ("trace CSV, missing file", lambda: p.ImportTraceCSV(e, absent), absent),
            ("trace JSON, not JSON", lambda: p.ImportTraceJSON(e, self.path("t.json", "{ nope")), "t.json"),
            ("counting CSV, bad number", lambda: p.ImportCountCSV(e, self.path("c.csv", "color,x,y,z\nRed,1,x,3\n")),
             "c.csv"),
            ("export to a missing folder", lambda: p.ExportTraceCSV(e, os.path.join(absent, "out.csv")), "out.csv"),
        ]
        for name, call, reason in rows:
            with self.subTest(name):
                with self.assertRaises(RuntimeError) as raised:
                    call()
                self.assertIn(reason, str(raised.exception))
                self.assertEqual(p.GetNumberOfTraces(e), 1)

    def test_a_managers_refused_file_raises(self):
        manager = q.PointTraceManager()
        manager.InjectDB(self.project.GetDBAccessor())
        frame = q.CoordinateFrame(self.project.GetVoxelSize(), q.vec3(0, 0, 0))
        with self.assertRaises(RuntimeError) as raised:
            manager.IngestCSV(self.path("t.csv", "name,frame,x,y,z\nNoSuch,0,1,2,3\n"), frame)
        self.assertIn('"NoSuch" is not the name of a trace', str(raised.exception))
        # The next failure carries its own reason, not the last one's.
        with self.assertRaises(RuntimeError) as raised:
            manager.IngestCSV(self.path("u.csv", "name,frame,x,y,z\nBlue,0,1,y,3\n"), frame)
        self.assertNotIn("NoSuch", str(raised.exception))


class Conversion(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def test_a_conversion_keeps_the_sources_calibration(self):
        def set_by_caller(project):
            project.SetVoxelSize(q.vec3(2, 3, 4))
            project.SetVoxelUnit("nm")

        rows = [
            ("calibrated", (0.26, 0.26, 0.29), None, (0.26, 0.26, 0.29), "\u03bcm"),
            ("anisotropic", (0.1, 0.2, 1.5), None, (0.1, 0.2, 1.5), "\u03bcm"),
            ("uncalibrated", None, None, (1, 1, 1), "pixel"),
            ("set by the caller", (0.26, 0.26, 0.29), set_by_caller, (2, 3, 4), "nm"),
        ]
        for i, (name, voxel, before, size, unit) in enumerate(rows):
            with self.subTest(name):
                tiff = os.path.join(self.folder.name, "in%d.tif" % i)
                write_tiff(tiff, voxel)
                project = convert(self.folder.name, tiff, "p%d" % i, before)
                got = project.GetVoxelSize()
                np.testing.assert_allclose((got.x, got.y, got.z), size, rtol=1e-6)
                self.assertEqual(project.GetVoxelUnit(), unit)
                project.Close()


class Help(unittest.TestCase):
    def test_help_names_the_arguments_and_their_types(self):
        rows = [
            (q.OpenTIFF, ["path", "std::string"]),
            (q.Project.ImportTraceCSV, ["E", "path", "bool"]),
            (q.ConversionDriver.SetInput, ["input", "DataProvider"]),
            (q.CountingPointManager.IngestCSV, ["path", "frame", "CoordinateFrame"]),
            (q.Raster.ConstructEmpty, ["size"]),
        ]
        for function, words in rows:
            with self.subTest(function.__name__):
                text = pydoc.render_doc(function, renderer=pydoc.plaintext)
                for word in words:
                    self.assertIn(word, text)


if __name__ == "__main__":
    unittest.main()
