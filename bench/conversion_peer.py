#!/usr/bin/python3
"""The pipeline a user could pick instead of our converter: tifffile reads the
planes, dask schedules the work on every CPU the process may use, zarr stores
64^3-voxel chunks packed with LZ4, one array per level, each level the 2x2x2
mean of the one before, down to a level that fits one chunk.

Run: conversion_peer.py OUT_FOLDER FILE...  (single-page files, or one
multi-page file). Prints nothing on success.
Needs Debian's python3-tifffile, python3-dask, python3-zarr and
python3-numcodecs (scripts/install-deps.sh conversion-bench)."""
import sys

import dask
import dask.array as da
import numcodecs
import numpy as np
import tifffile
import zarr


def main():
    out, files = sys.argv[1], sys.argv[2:]
    if len(files) == 1:
        store = tifffile.imread(files[0], aszarr=True)
    else:
        store = tifffile.TiffSequence(files).aszarr()
    volume = da.from_zarr(store)
    if volume.ndim == 2:
        volume = volume[None]
    group = zarr.open_group(out, mode="w")
    compressor = numcodecs.LZ4()
    level = 0
    chunks = (64, 64, 64)
    while True:
        volume = volume.rechunk(chunks)
        target = group.create_dataset(str(level), shape=volume.shape, chunks=chunks, dtype=volume.dtype,
                                      compressor=compressor)
        da.store(volume, target, lock=False)
        if all(extent <= 64 for extent in volume.shape) or min(volume.shape) < 2:
            break
        # The next level is read back from the stored one, as a tree built
        # level by level would be.
        stored = da.from_zarr(target)
        volume = da.coarsen(np.mean, stored, {0: 2, 1: 2, 2: 2}, trim_excess=True).round().astype(np.uint16)
        level += 1


if __name__ == "__main__":
    with dask.config.set(scheduler="threads"):
        main()
