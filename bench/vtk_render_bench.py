#!/usr/bin/env python3
"""VTK's GPU volume mapper on render_bench's volume, window and camera path.

render_bench runs this script (with Debian's /usr/bin/python3 and its
python3-vtk9, under xvfb-run when there is no display) and draws its frames
interleaved with its own: the same 256^3 uint16 phantom (a soft spherical
shell and a blob on the unit cube, values up to 0.08, placed in the box
[-1, 1]^3), drawn off-screen at the same size with a 45 degree vertical field
of view from a circle of radius 3 in the x-z plane, starting on +z and
turning 1 degree per frame, sampled once per voxel, white, with the opacity
that the emission-absorption render gives a voxel under the sliders passed
on the command line (the window is render_bench's automatic window, so that
the picture shows the phantom): a value v inside the thresholds has the extinction
density * intensity * window(v)^contrast per volume length (the volume's
edge, EDGE voxels), so one voxel's opacity is 1 - e^(-extinction / EDGE).

Usage: vtk_render_bench.py WIDTH HEIGHT DENSITY INTENSITY CONTRAST
                           THRESHOLD_LOW THRESHOLD_HIGH WINDOW_LOW WINDOW_HIGH

Once the volume is uploaded and a first frame drawn it prints
"ready <OpenGL renderer>", then answers one command per input line:
  frame N       draws frame N; answers "frame <wall ms> <process CPU ms>"
  picture PATH  writes the last frame to PATH as PNG; answers
                "picture <mean of its red, green and blue, 0 to 255>"
  quit          ends
Any failure ends the script with a message on standard error and status 1.
"""
import math
import sys
import time

import numpy as np
from vtkmodules.util import numpy_support
from vtkmodules.vtkCommonCore import VTK_UNSIGNED_SHORT
from vtkmodules.vtkCommonDataModel import vtkImageData, vtkPiecewiseFunction
from vtkmodules.vtkIOImage import vtkPNGWriter
from vtkmodules.vtkRenderingCore import (vtkColorTransferFunction, vtkRenderer, vtkRenderWindow, vtkVolume,
                                         vtkVolumeProperty, vtkWindowToImageFilter)
import vtkmodules.vtkRenderingOpenGL2  # noqa: F401  (registers the OpenGL back end)
from vtkmodules.vtkRenderingVolumeOpenGL2 import vtkOpenGLGPUVolumeRayCastMapper

EDGE = 256


def phantom(edge):
    """The bench's phantom at voxel centres, as uint16 in x-fastest order."""
    u = (np.arange(edge, dtype=np.float32) + 0.5) / edge
    z, y, x = np.meshgrid(u, u, u, indexing="ij")
    r = np.sqrt((x - 0.5) ** 2 + (y - 0.5) ** 2 + (z - 0.5) ** 2)
    shell = (r - 0.35) / 0.06
    blob = ((x - 0.65) ** 2 + (y - 0.4) ** 2 + (z - 0.55) ** 2) / (0.12 * 0.12)
    value = np.minimum(1.0, 0.08 * np.exp(-shell * shell) + 0.05 * np.exp(-blob))
    return np.rint(value * 65535.0).astype(np.uint16)


def renderer_name(window):
    for line in window.ReportCapabilities().splitlines():
        if "renderer string" in line:
            return line.split(":", 1)[1].strip()
    return "unknown"


def main():
    if len(sys.argv) != 10:
        sys.stderr.write("usage: vtk_render_bench.py WIDTH HEIGHT DENSITY INTENSITY CONTRAST "
                         "THRESHOLD_LOW THRESHOLD_HIGH WINDOW_LOW WINDOW_HIGH\n")
        return 1
    width = int(sys.argv[1])
    height = int(sys.argv[2])
    density, intensity, contrast, low, high, window_low, window_high = (float(a) for a in sys.argv[3:10])

    voxels = phantom(EDGE)
    image = vtkImageData()
    image.SetDimensions(EDGE, EDGE, EDGE)
    spacing = 2.0 / EDGE
    image.SetSpacing(spacing, spacing, spacing)
    image.SetOrigin(-1.0 + spacing / 2, -1.0 + spacing / 2, -1.0 + spacing / 2)
    array = numpy_support.numpy_to_vtk(voxels.ravel(), deep=True, array_type=VTK_UNSIGNED_SHORT)
    image.GetPointData().SetScalars(array)

    # White emission-absorption, opacity per voxel as the render's sliders
    # give it, at 2048 points over the value range.
    opacity = vtkPiecewiseFunction()
    for i in range(0, 2049):
        v = i / 2048.0
        windowed = 0.0
        if low <= v <= high:
            windowed = min(max((v - window_low) / max(window_high - window_low, 1e-6), 0.0), 1.0)
        extinction = density * intensity * windowed ** max(contrast, 1e-3)
        opacity.AddPoint(v * 65535, 1.0 - math.exp(-extinction / EDGE))
    colour = vtkColorTransferFunction()
    colour.AddRGBPoint(0, 1.0, 1.0, 1.0)
    colour.AddRGBPoint(65535, 1.0, 1.0, 1.0)
    prop = vtkVolumeProperty()
    prop.SetScalarOpacity(opacity)
    prop.SetColor(colour)
    prop.SetScalarOpacityUnitDistance(spacing)
    prop.SetInterpolationTypeToLinear()
    prop.ShadeOff()

    mapper = vtkOpenGLGPUVolumeRayCastMapper()
    mapper.SetInputData(image)
    mapper.SetBlendModeToComposite()
    mapper.AutoAdjustSampleDistancesOff()
    mapper.SetSampleDistance(spacing)

    volume = vtkVolume()
    volume.SetMapper(mapper)
    volume.SetProperty(prop)

    renderer = vtkRenderer()
    renderer.AddVolume(volume)
    renderer.SetBackground(0.0, 0.0, 0.0)
    window = vtkRenderWindow()
    window.SetOffScreenRendering(1)
    window.SetSize(width, height)
    window.AddRenderer(renderer)

    camera = renderer.GetActiveCamera()
    camera.SetViewAngle(45.0)
    camera.SetFocalPoint(0.0, 0.0, 0.0)
    camera.SetViewUp(0.0, 1.0, 0.0)

    def place(frame):
        angle = math.radians(frame)
        camera.SetPosition(3.0 * math.sin(angle), 0.0, 3.0 * math.cos(angle))
        camera.SetClippingRange(0.1, 50.0)

    # One frame to upload the volume and compile the shaders.
    place(0)
    window.Render()
    window.WaitForCompletion()
    print("ready %s" % renderer_name(window), flush=True)

    for line in sys.stdin:
        words = line.split(None, 1)
        if not words:
            continue
        if words[0] == "frame":
            place(int(words[1]))
            start = time.perf_counter()
            cpu = time.process_time()
            window.Render()
            window.WaitForCompletion()
            print("frame %.3f %.3f" % ((time.perf_counter() - start) * 1000.0,
                                       (time.process_time() - cpu) * 1000.0), flush=True)
        elif words[0] == "picture":
            grab = vtkWindowToImageFilter()
            grab.SetInput(window)
            grab.ReadFrontBufferOff()
            grab.Update()
            writer = vtkPNGWriter()
            writer.SetFileName(words[1].strip())
            writer.SetInputConnection(grab.GetOutputPort())
            writer.Write()
            pixels = numpy_support.vtk_to_numpy(grab.GetOutput().GetPointData().GetScalars())
            print("picture %.3f" % float(np.mean(pixels[:, :3])), flush=True)
        elif words[0] == "quit":
            return 0
        else:
            sys.stderr.write("unknown command: %s" % line)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
