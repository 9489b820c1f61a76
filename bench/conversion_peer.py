#!/usr/bin/python3
"""The pipeline a user would write instead of our converter: tifffile reads
the planes into memory (on every CPU the process may use), dask stores
64^3-voxel chunks packed with LZ4 into zarr, one array per level, and makes
each level the 2x2x2 mean of the one before from the level still in memory,
down to a level that fits one chunk.

Run: conversion_peer.py OUT_FOLDER FILE...  (single-page files, or one
multi-page file). Prints nothing on success.
Needs Debian's python3-tifffile, python3-dask, python3-zarr and
python3-numcodecs (scripts/install-deps.sh conversion-bench)."""
import os
import sys

import dask
import dask.array as da
import numcodecs
import numpy as np
import tifffile
import zarr

CHUNK = 64


def main():
    out, files = sys.argv[1], sys.argv[2:]
    workers = len(os.sched_getaffinity(0))
    volume = tifffile.imread(files[0] if len(files) == 1 else files, maxworkers=workers)
    if volume.ndim == 2:
        volume = volume[None]
    group = zarr.open_group(out, mode="w")
    compressor = numcodecs.LZ4()
    level = 0
    while True:
        target = group.create_dataset(str(level), shape=volume.shape, chunks=(CHUNK,) * 3, dtype=volume.dtype,
                                      compressor=compressor)
        da.store(da.from_array(volume, chunks=(CHUNK,) * 3), target, lock=False)
        if all(extent <= CHUNK for extent in volume.shape) or min(volume.shape) < 2:
            break
        halves = da.coarsen(np.mean, da.from_array(volume, chunks=(2 * CHUNK,) * 3), {0: 2, 1: 2, 2: 2},
                            trim_excess=True)
        volume = halves.round().astype(volume.dtype).compute()
        level += 1


if __name__ == "__main__":
    with dask.config.set(scheduler="threads", num_workers=len(os.sched_getaffinity(0))):
        main()
