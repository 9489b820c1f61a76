#!/usr/bin/python3
"""Compares the marching-cubes vertices of a binary volume with the same
surfaces from scikit-image (Lorensen's method) and from VTK's discrete
marching cubes.

    marching_cubes_validate.py VOLUME X Y Z VERTICES

VOLUME holds X * Y * Z bytes (x fastest, 0 or 1, zero on its outer faces);
VERTICES holds the engine's vertex positions as little-endian float32
triples. The engine puts voxel (i, j, k) at (i + 0.5, j + 0.5, k + 0.5); the
references put it at (i, j, k). Exit 0 when all three vertex sets agree, 1
with the differences on standard error, 77 when a reference is missing.
"""
import sys

try:
    import numpy as np
    from skimage.measure import marching_cubes
    import vtk
    from vtk.util.numpy_support import numpy_to_vtk, vtk_to_numpy
except ImportError as missing:
    print(f"skipped: {missing}")
    sys.exit(77)


def as_keys(points):
    """Positions on the half-voxel grid as integer triples (doubled)."""
    return set(map(tuple, np.rint(np.asarray(points, dtype=np.float64) * 2.0).astype(np.int64)))


def main():
    path, nx, ny, nz, vertex_path = sys.argv[1], *map(int, sys.argv[2:5]), sys.argv[5]
    volume = np.fromfile(path, dtype=np.uint8).reshape(nz, ny, nx)
    ours = as_keys(np.fromfile(vertex_path, dtype="<f4").reshape(-1, 3) - 0.5)

    verts, _, _, _ = marching_cubes(volume.astype(np.float32), 0.5, method="lorensen")
    skimage_keys = as_keys(verts[:, ::-1])  # (z, y, x) -> (x, y, z)

    image = vtk.vtkImageData()
    image.SetDimensions(nx, ny, nz)
    image.GetPointData().SetScalars(numpy_to_vtk(volume.ravel(), deep=True))
    discrete = vtk.vtkDiscreteMarchingCubes()
    discrete.SetInputData(image)
    discrete.GenerateValues(1, 1, 1)
    discrete.ComputeNormalsOff()
    discrete.Update()
    vtk_keys = as_keys(vtk_to_numpy(discrete.GetOutput().GetPoints().GetData()))

    failed = False
    for name, keys in (("scikit-image", skimage_keys), ("vtkDiscreteMarchingCubes", vtk_keys)):
        if keys != ours:
            failed = True
            print(f"{name}: {len(keys - ours)} vertices missing here, {len(ours - keys)} extra "
                  f"(of {len(keys)} and {len(ours)})", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
