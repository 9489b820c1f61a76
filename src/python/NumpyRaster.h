// Rasters to numpy arrays and back, for the embedded interpreter and the
// scripting module.
//
// Both conversions copy: an array never views a raster's buffer, so either
// may outlive the other. Arrays are dense, C-ordered (depth, height, width
// [, channels]); rasters keep their row padding. Element types: 8-, 16- and
// 32-bit unsigned integers, 16- and 32-bit floats, 1 to 4 channels.
//
// Both need a running interpreter and the calling thread must hold its GIL:
// without an interpreter they log an error and return an empty result (null,
// or an invalid Raster) without setting a Python error. Any other failure
// returns the empty result with a Python exception set.
//
// numpy's C interface is fetched from the running numpy on first use; a
// failed fetch is not retried (every later call raises ImportError again).
#pragma once

#include <Python.h>

#include "foundation/Raster.h"

// A new array holding a copy of the raster's voxels, shaped (depth, height,
// width, channels), or (depth, height, width) without the channel axis. The
// array owns its bytes through its base object.
PyObject* GetRasterAsNumpyArray(const Raster& raster, bool withChannelAxis = true);

// A new Raster holding a copy of the array's elements: dimensions 0, 1 and 2
// are depth, height and width, an optional dimension 3 the channels. An
// element type or channel count that no Raster type matches exactly raises
// TypeError and gives an invalid Raster.
Raster GetRasterFromNumpyArray(PyObject* array);

namespace NumpyInterface {

// Fetches numpy's C interface once per process. 0 when it is available;
// -1 with ImportError "numpy.core.multiarray failed to import" set when the
// fetch failed, now or earlier (the reason is printed through sys.stderr the
// first time).
int Import();

} // namespace NumpyInterface
