#!/usr/bin/python3
"""vtkFlyingEdges3D on a binary mask, the peer of meshing_bench's mask run.

    flying_edges_peer.py MASK.raw WIDTH HEIGHT DEPTH THREADS ROUNDS

MASK.raw holds one byte per voxel (0 or 1), x fastest. The filter makes the
iso-surface at 0.5, normals, gradients and scalars off, on THREADS threads of
VTK's SMP back end; it runs ROUNDS times on the same image, each time in a new
filter, and only Update() is timed. Prints one line per round:

    round I SECONDS POINTS TRIANGLES

and first a line "backend NAME THREADS". Exits with 77 when VTK or NumPy is
missing (Debian's python3-vtk9, `scripts/install-deps.sh bench`).
"""
import sys
import time

try:
    import numpy
    import vtk
    from vtk.util import numpy_support
except ImportError as error:
    print("flying_edges_peer: %s" % error, file=sys.stderr)
    sys.exit(77)


def main():
    path = sys.argv[1]
    width, height, depth, threads, rounds = (int(word) for word in sys.argv[2:7])
    mask = numpy.fromfile(path, dtype=numpy.uint8)
    if mask.size != width * height * depth:
        print("flying_edges_peer: %s holds %d bytes, not %d" % (path, mask.size, width * height * depth),
              file=sys.stderr)
        return 2
    image = vtk.vtkImageData()
    image.SetDimensions(width, height, depth)
    image.GetPointData().SetScalars(numpy_support.numpy_to_vtk(mask, deep=True))
    vtk.vtkSMPTools.Initialize(threads)
    print("backend %s %d" % (vtk.vtkSMPTools.GetBackend(), vtk.vtkSMPTools.GetEstimatedNumberOfThreads()),
          flush=True)
    for index in range(rounds):
        surface = vtk.vtkFlyingEdges3D()
        surface.SetInputData(image)
        surface.SetValue(0, 0.5)
        surface.ComputeNormalsOff()
        surface.ComputeGradientsOff()
        surface.ComputeScalarsOff()
        start = time.perf_counter()
        surface.Update()
        seconds = time.perf_counter() - start
        output = surface.GetOutput()
        print("round %d %.6f %d %d" % (index, seconds, output.GetNumberOfPoints(), output.GetNumberOfPolys()),
              flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
