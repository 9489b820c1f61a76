"""Moving blocks between the engine and numpy, and the cost of a flat call.

Prints the MB/s of GetRasterAsNumpyArray and GetRasterFromNumpyArray on a
128^3 uint16 raster beside memcpy of the same bytes (into a fresh buffer,
as the conversions copy into one), and the time of one trivial flat call
(GetBuildNumber) through ctypes. Goal: both conversions at 70% of memcpy or
better. Run with Debian's Python and the built module on the path:

  PYTHONPATH=build/src/python /usr/bin/python3 bench/python_bench.py build/src/libLumivox.so
"""
import ctypes
import sys
import time

import numpy as np

import _quorvel as q

SIZE = 128
REPEATS = 50
GOAL = 0.70


def best_seconds(function, repeats=REPEATS):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        function()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    library = ctypes.CDLL(sys.argv[1] if len(sys.argv) > 1 else "libLumivox.so")
    volume = (np.arange(SIZE ** 3, dtype=np.uint32) % 65521).astype(np.uint16).reshape(SIZE, SIZE, SIZE)
    raster = q.GetRasterFromNumpyArray(volume)
    megabytes = volume.nbytes / 1e6

    def copy_bytes():
        target = np.empty_like(volume)  # a fresh buffer, as the conversions make
        ctypes.memmove(target.ctypes.data, volume.ctypes.data, volume.nbytes)

    figures = {
        "memcpy": megabytes / best_seconds(copy_bytes),
        "GetRasterAsNumpyArray": megabytes / best_seconds(lambda: q.GetRasterAsNumpyArray(raster, False)),
        "GetRasterFromNumpyArray": megabytes / best_seconds(lambda: q.GetRasterFromNumpyArray(volume)),
    }
    for name, rate in figures.items():
        print(f"{name:24s} {rate:9.0f} MB/s")

    build_number = library.GetBuildNumber
    build_number.restype = ctypes.c_int
    calls = 200000
    start = time.perf_counter()
    for _ in range(calls):
        build_number()
    call = (time.perf_counter() - start) / calls
    print(f"{'flat call via ctypes':24s} {call * 1e9:9.0f} ns")

    for name in ("GetRasterAsNumpyArray", "GetRasterFromNumpyArray"):
        share = figures[name] / figures["memcpy"]
        print(f"{name}: {share:.0%} of memcpy, goal {GOAL:.0%}: {'met' if share >= GOAL else 'missed'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
