#!/usr/bin/env python3
"""VTK's GPU volume mapper on render_bench's volume, window and camera path.

render_bench runs this script when Python's vtk module (Debian python3-vtk9)
is installed: the same 256^3 uint16 phantom (a soft spherical shell and a
blob on the unit cube, values up to 0.08, placed in the box [-1, 1]^3), drawn off-screen at the
same size with a 45 degree vertical field of view from a circle of radius 3
in the x-z plane, starting on +z and turning 1 degree per frame, sampled once
per voxel. It prints one line "median_ms <value>" and one "min_ms <value>".

Usage: vtk_render_bench.py [frames] [width] [height]
"""
import math
import statistics
import sys
import time

import numpy as np
from vtkmodules.util import numpy_support
from vtkmodules.vtkCommonCore import VTK_UNSIGNED_SHORT
from vtkmodules.vtkCommonDataModel import vtkImageData, vtkPiecewiseFunction
from vtkmodules.vtkRenderingCore import (vtkColorTransferFunction, vtkRenderer, vtkRenderWindow, vtkVolume,
                                         vtkVolumeProperty)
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


def main():
    frames = int(sys.argv[1]) if len(sys.argv) > 1 else 50
    width = int(sys.argv[2]) if len(sys.argv) > 2 else 1280
    height = int(sys.argv[3]) if len(sys.argv) > 3 else 720

    voxels = phantom(EDGE)
    image = vtkImageData()
    image.SetDimensions(EDGE, EDGE, EDGE)
    spacing = 2.0 / EDGE
    image.SetSpacing(spacing, spacing, spacing)
    image.SetOrigin(-1.0 + spacing / 2, -1.0 + spacing / 2, -1.0 + spacing / 2)
    array = numpy_support.numpy_to_vtk(voxels.ravel(), deep=True, array_type=VTK_UNSIGNED_SHORT)
    image.GetPointData().SetScalars(array)

    # White emission-absorption, opacity per voxel as the render's default
    # sliders give it: 1 - exp(-value).
    opacity = vtkPiecewiseFunction()
    for i in range(0, 11):
        v = i / 100.0
        opacity.AddPoint(v * 65535, 1.0 - math.exp(-v))
    opacity.AddPoint(65535, 1.0 - math.exp(-1.0))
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
    camera.SetClippingRange(0.1, 50.0)

    def place(frame):
        angle = math.radians(frame)
        camera.SetPosition(3.0 * math.sin(angle), 0.0, 3.0 * math.cos(angle))
        camera.SetClippingRange(0.1, 50.0)

    # One frame to upload the volume and compile the shaders.
    place(0)
    window.Render()

    times = []
    for frame in range(frames):
        place(frame)
        start = time.perf_counter()
        window.Render()
        window.WaitForCompletion()
        times.append((time.perf_counter() - start) * 1000.0)

    print("median_ms %.1f" % statistics.median(times))
    print("min_ms %.1f" % min(times))


if __name__ == "__main__":
    main()
