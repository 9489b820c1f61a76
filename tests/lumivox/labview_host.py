"""A LabVIEW program's calls made from Python with ctypes: libLumivox.so is
loaded and its LabVIEW functions are called by their exported (C++) names,
as LabVIEW's call node finds them. tifffile writes a numbered 16-bit series;
the engine converts it into a registered project, `lumivox info` describes
it, the engine opens it, runs frames, moves the crosshair and the region,
and stops.

Usage: labview_host.py LIBRARY LUMIVOX_CLI
Run from the build folder (the engine mounts its data archive there) under
an X server. Works in a new temporary folder, which also holds the engine's
user folders (LUMIVOX_HOME_ROOT). Exits 0 when everything held.
"""
import ctypes
import json
import os
import pathlib
import subprocess
import sys
import tempfile

import numpy
import tifffile

WIDTH, HEIGHT, PLANES = 40, 30, 5


def bind(library, name, result, *arguments):
    function = getattr(library, name)
    function.restype = result
    function.argtypes = list(arguments)
    return function


def captured_stdout(call):
    """Runs call() with the process's standard output (the engine prints
    there, below Python) going to a file; returns (result, text)."""
    sys.stdout.flush()
    saved = os.dup(1)
    with tempfile.TemporaryFile() as sink:
        os.dup2(sink.fileno(), 1)
        try:
            result = call()
        finally:
            os.dup2(saved, 1)
            os.close(saved)
        sink.seek(0)
        return result, sink.read().decode("utf-8", "replace")


def main():
    library_path, cli = sys.argv[1], sys.argv[2]
    failures = []

    def check(condition, what):
        if not condition:
            failures.append(what)
            print("labview_host.py: failed:", what, file=sys.stderr)

    with tempfile.TemporaryDirectory(prefix="lumivox-labview-py-") as work:
        work = pathlib.Path(work)
        home = work / "home"
        home.mkdir()
        os.environ["LUMIVOX_HOME_ROOT"] = str(home)
        series = work / "series"
        series.mkdir()
        for plane in range(PLANES):
            data = (numpy.arange(HEIGHT)[:, None] * 10 + numpy.arange(WIDTH)[None, :] + 1000 * plane)
            tifffile.imwrite(series / ("img_%03d.tif" % plane), data.astype(numpy.uint16))

        engine = ctypes.CDLL(library_path, mode=ctypes.RTLD_LOCAL)
        init = bind(engine, "_Z18LabViewFacade_Initv", None)
        update = bind(engine, "_Z20LabViewFacade_Updatev", None)
        terminate = bind(engine, "_Z23LabViewFacade_Terminatev", None)
        to_foreground = bind(engine, "_Z26LabViewFacade_ToForegroundv", None)
        to_background = bind(engine, "_Z26LabViewFacade_ToBackgroundv", None)
        is_going_to_close = bind(engine, "_Z28LabViewFacade_IsGoingToClosev", ctypes.c_bool)
        create_project = bind(engine, "_Z27LabViewFacade_CreateProjectPKcS0_S0_b", ctypes.c_bool,
                              ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_bool)
        open_project = bind(engine, "_Z25LabViewFacade_OpenProjectPKc", None, ctypes.c_char_p)
        set_crosshair = bind(engine, "_Z26LabViewFacade_SetCrosshairiiib", None,
                             ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_bool)
        crosshair = [bind(engine, "_Z35LabViewFacade_GetCrosshairPosition%sv" % axis, ctypes.c_int)
                     for axis in "XYZ"]
        set_roi = bind(engine, "_Z20LabViewFacade_SetROIiiiiii", None, *([ctypes.c_int] * 6))

        init()
        init()
        created, printed = captured_stdout(
            lambda: create_project(b"Cells", str(work).encode(), str(series / "img_000.tif").encode(), False))
        check(created, "CreateProject returned true")
        check("Finished creating project!\n" in printed, "CreateProject said it finished: %r" % printed[-200:])

        project = work / "Cells" / "Cells.vxg"
        libraries = list(home.rglob("LumivoxProjectsLibrary.json"))
        check(len(libraries) == 1, "one projects library under the home root")
        if libraries:
            check(str(project) in json.dumps(json.load(open(libraries[0])), ensure_ascii=False).replace("\\/", "/"),
                  "the library names %s" % project)

        info = subprocess.run([cli, "info", str(project)], capture_output=True, text=True)
        check(info.returncode == 0, "lumivox info succeeded: %s" % info.stderr)
        check("Size         %d x %d x %d voxels" % (WIDTH, HEIGHT, PLANES) in info.stdout,
              "lumivox info gave the series' size: %s" % info.stdout)
        check("Data type    16-Bit" in info.stdout, "lumivox info said 16-Bit")

        open_project(str(project).encode())
        for _ in range(20):
            update()
        to_foreground()
        update()
        to_background()
        update()
        check(not is_going_to_close(), "the window is not closing")
        set_crosshair(20, 15, 2, True)
        check([get() for get in crosshair] == [20, 15, 2], "the crosshair reads back (20, 15, 2)")
        set_roi(5, 5, 1, 30, 25, 4)
        update()
        terminate()

    if failures:
        return 1
    print("labview_host.py: all calls held")
    return 0


if __name__ == "__main__":
    sys.exit(main())
