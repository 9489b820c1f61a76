#!/usr/bin/python3
"""vtkFlyingEdges3D on a binary mask, the peer of meshing_bench's mask run.

    flying_edges_peer.py MASK.raw WIDTH HEIGHT DEPTH THREADS ROUNDS [stepped]

MASK.raw holds one byte per voxel (0 or 1), x fastest. The filter makes the
iso-surface at 0.5, normals, gradients and scalars off, on THREADS threads of
VTK's SMP back end; it runs ROUNDS times on the same image, each time in a new
filter, and only Update() is timed. Prints one line per round:

    round I SECONDS POINTS TRIANGLES AREA

(AREA, the surface's area in voxel units, of the first round only, else 0)

and first a line "backend NAME THREADS". With "stepped" it waits for a line
on its standard input before each round (and stops at its end), so that
another process's rounds can alternate with its own. Exits with 77 when VTK or NumPy is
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


def surface_area(output):
    """The area of a triangle mesh, summed in chunks to bound the memory."""
    points = numpy_support.vtk_to_numpy(output.GetPoints().GetData()).astype(numpy.float64)
    triangles = numpy_support.vtk_to_numpy(output.GetPolys().GetConnectivityArray()).reshape(-1, 3)
    area = 0.0
    for start in range(0, len(triangles), 1 << 20):
        chunk = triangles[start:start + (1 << 20)]
        p0, p1, p2 = points[chunk[:, 0]], points[chunk[:, 1]], points[chunk[:, 2]]
        area += 0.5 * numpy.linalg.norm(numpy.cross(p1 - p0, p2 - p0), axis=1).sum()
    return area


def main():
    path = sys.argv[1]
    width, height, depth, threads, rounds = (int(word) for word in sys.argv[2:7])
    stepped = len(sys.argv) > 7 and sys.argv[7] == "stepped"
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
        if stepped and not sys.stdin.readline():
            break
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
        area = surface_area(output) if index == 0 else 0.0
        print("round %d %.6f %d %d %.6f" % (index, seconds, output.GetNumberOfPoints(), output.GetNumberOfPolys(),
                                            area), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
