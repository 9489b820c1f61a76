/*
 * Copies voxels between Raster and numpy arrays in both directions; neither side ever shares the
 * other's memory. Both conversions first check for a running interpreter, then have numpy's
 * function table fetched once per process, and only then touch array calls, which go through that
 * table. Raster rows may carry padding while the arrays handled here are dense, so rows are copied
 * singly when the two lengths differ. Failures give a null pointer or a default Raster with a
 * Python exception set, except that a missing interpreter is only logged. The GIL is not acquired
 * here, so the caller must hold it.
 */
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "python/NumpyRaster.h"

#include "foundation/Log.h"

#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// The numpy C interface this code is written against, and the oldest
// feature level whose calls it uses.
constexpr unsigned kNumpyABIVersion = 0x1000009;
constexpr unsigned kNumpyAPIVersion = 10;
const char* const kImportFailed = "numpy.core.multiarray failed to import";
const char* const kBufferCapsule = "lumivox.raster_bytes";

// Set before the first fetch and never reset, so a failed import is not tried again. It has no
// lock of its own and relies on the GIL.
bool g_importAttempted = false;

// The checks of one fetch, each failure with its own exception set.
bool FetchInterface()
{
    PyObject* module = PyImport_ImportModule("numpy.core.multiarray");
    if (!module) {
        PyErr_SetString(PyExc_ImportError, kImportFailed);
        return false;
    }
    PyObject* capsule = PyObject_GetAttrString(module, "_ARRAY_API");
    Py_DECREF(module);
    if (!capsule) {
        PyErr_SetString(PyExc_AttributeError, "_ARRAY_API not found");
        return false;
    }
    if (!PyCapsule_CheckExact(capsule)) {
        PyErr_SetString(PyExc_RuntimeError, "_ARRAY_API is not PyCapsule object");
        Py_DECREF(capsule);
        return false;
    }
    // A null name matches only an unnamed capsule; for a named one the call fails, and its
    // exception is replaced by the one below.
    void** table = static_cast<void**>(PyCapsule_GetPointer(capsule, nullptr));
    Py_DECREF(capsule); // numpy's module keeps the table alive
    if (!table) {
        PyErr_SetString(PyExc_RuntimeError, "_ARRAY_API is NULL pointer");
        return false;
    }
    // The table has to be in place before the version checks, since those calls are themselves
    // made through it. Every check that fails from here on sets it back to null, because Import
    // takes a non-null table as success.
    PyArray_API = table;
    const unsigned abi = PyArray_GetNDArrayCVersion();
    if (abi != kNumpyABIVersion) {
        PyErr_Format(PyExc_RuntimeError, "module compiled against ABI version 0x%x but this version of numpy is 0x%x",
                     kNumpyABIVersion, abi);
        PyArray_API = nullptr;
        return false;
    }
    const unsigned api = PyArray_GetNDArrayCFeatureVersion();
    // The ABI must match exactly, but the feature level is a minimum: 10 and above pass, 9 fails.
    if (api < kNumpyAPIVersion) {
        PyErr_Format(PyExc_RuntimeError, "module compiled against API version 0x%x but this version of numpy is 0x%x",
                     kNumpyAPIVersion, api);
        PyArray_API = nullptr;
        return false;
    }
    const int endianness = PyArray_GetEndianness();
    if (endianness != NPY_CPU_LITTLE) {
        PyErr_SetString(PyExc_RuntimeError, endianness == NPY_CPU_BIG
                                                ? "FATAL: module compiled as little endian, but detected different "
                                                  "endianness at runtime"
                                                : "FATAL: module compiled as unknown endian");
        PyArray_API = nullptr;
        return false;
    }
    return true;
}

int NumpyTypeOf(Raster::ComponentKind kind)
{
    switch (kind) {
    case Raster::KIND_UINT8: return NPY_UINT8;
    case Raster::KIND_UINT16: return NPY_UINT16;
    // Not NPY_ULONG, which is 8 bytes here.
    case Raster::KIND_UINT32: return NPY_UINT32;
    case Raster::KIND_FLOAT: return NPY_FLOAT32;
    case Raster::KIND_HALF: return NPY_FLOAT16;
    default: return -1;
    }
}

// The component an element type stands for: by kind and size, so that
// every name numpy has for a type of that size maps, and none of another.
Raster::ComponentKind ComponentKindOf(PyArray_Descr* descr)
{
    const char kind = descr->kind;
    const int size = descr->elsize;
    if (kind == 'u' && size == 1)
        return Raster::KIND_UINT8;
    if (kind == 'u' && size == 2)
        return Raster::KIND_UINT16;
    if (kind == 'u' && size == 4)
        return Raster::KIND_UINT32;
    if (kind == 'f' && size == 4)
        return Raster::KIND_FLOAT;
    if (kind == 'f' && size == 2)
        return Raster::KIND_HALF;
    return Raster::KIND_INVALID;
}

bool InterpreterRunning(const char* function)
{
    if (Py_IsInitialized())
        return true;
    Print(LOG_ERROR, "%s: no Python interpreter is running", function);
    return false;
}

// Runs when the capsule dies. The name must be the one given to PyCapsule_New, or the lookup
// yields null and the buffer leaks.
void FreeBuffer(PyObject* capsule)
{
    std::free(PyCapsule_GetPointer(capsule, kBufferCapsule));
}

} // namespace

namespace NumpyInterface {

int Import()
{
    // Later calls answer from the outcome of the first: a null table means it failed, and each
    // caller gets a fresh ImportError.
    if (g_importAttempted) {
        if (PyArray_API)
            return 0;
        PyErr_SetString(PyExc_ImportError, kImportFailed);
        return -1;
    }
    g_importAttempted = true;
    if (FetchInterface())
        return 0;
    // Prints the specific cause and clears it, so callers see the same general ImportError on the
    // first failure as on later ones.
    PyErr_Print();
    PyErr_SetString(PyExc_ImportError, kImportFailed);
    return -1;
}

} // namespace NumpyInterface

PyObject* GetRasterAsNumpyArray(const Raster& raster, bool withChannelAxis)
{
    if (!InterpreterRunning("GetRasterAsNumpyArray") || NumpyInterface::Import() != 0)
        return nullptr;
    const int typeNumber = NumpyTypeOf(Raster::GetComponentKind(raster.GetDataType()));
    const glm::ivec3 size = raster.GetSize();
    // Negative sizes must be refused before the casts below, which would turn them into huge
    // unsigned counts.
    if (typeNumber < 0 || size.x < 0 || size.y < 0 || size.z < 0) {
        PyErr_SetString(PyExc_ValueError, "the raster has no voxel type or a negative size");
        return nullptr;
    }
    const uint64_t rowBytes = raster.GetScanLineSize();
    const uint64_t rows = uint64_t(size.y) * uint64_t(size.z);
    const uint64_t bytes = rowBytes * rows;
    // The source must hold its padded rows, not just the bytes copied: with 3-byte rows padded to
    // 4 and 2 x 2 rows, 12 bytes are copied but 16 must be present.
    if (bytes > 0 && (!raster.Valid() || raster.GetDataSize() < raster.GetScanLineSizeAligned() * rows)) {
        PyErr_SetString(PyExc_ValueError, "the raster holds no voxels of its size");
        return nullptr;
    }

    // At least one byte, so that an empty array still has a buffer to own.
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(bytes > 0 ? bytes : 1));
    if (!copy)
        return PyErr_NoMemory();
    const uint64_t paddedRowBytes = raster.GetScanLineSizeAligned();
    if (paddedRowBytes == rowBytes) {
        // An empty raster may have no data pointer, and memcpy must not be given a null one even
        // for zero bytes.
        if (bytes > 0)
            std::memcpy(copy, raster.GetData(), bytes);
    } else {
        const uint8_t* source = raster.GetData();
        for (uint64_t row = 0; row < rows; ++row)
            std::memcpy(copy + row * rowBytes, source + row * paddedRowBytes, rowBytes);
    }
    // From here the capsule owns the copy, so later failures release the capsule and must not free
    // the buffer as well.
    PyObject* owner = PyCapsule_New(copy, kBufferCapsule, FreeBuffer);
    if (!owner) {
        std::free(copy);
        return nullptr;
    }

    // Numpy's default order varies the last axis fastest, so z comes first. The fourth entry is
    // read only with a channel axis.
    npy_intp dims[4] = {size.z, size.y, size.x, npy_intp(Raster::GetChannelCount(raster.GetDataType()))};
    // The new array merely points at the buffer and will not free it, hence the base object set
    // below.
    PyObject* array = PyArray_SimpleNewFromData(withChannelAxis ? 4 : 3, dims, typeNumber, copy);
    if (!array) {
        Py_DECREF(owner);
        return nullptr;
    }
    // Steals the reference: the array frees the bytes when it goes.
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array), owner) != 0) {
        // The owner's reference is consumed even on failure, so only the array is released;
        // dropping the owner too would be one release too many.
        Py_DECREF(array);
        return nullptr;
    }
    return array;
}

Raster GetRasterFromNumpyArray(PyObject* object)
{
    if (!InterpreterRunning("GetRasterFromNumpyArray") || NumpyInterface::Import() != 0)
        return Raster();
    if (!PyArray_Check(object)) {
        PyErr_SetString(PyExc_TypeError, "a numpy array is needed");
        return Raster();
    }
    PyArrayObject* given = reinterpret_cast<PyArrayObject*>(object);
    const int dimensions = PyArray_NDIM(given);
    if (dimensions != 3 && dimensions != 4) {
        PyErr_Format(PyExc_TypeError, "an array of shape (depth, height, width[, channels]) is needed, not %d "
                                      "dimensions", dimensions);
        return Raster();
    }
    const npy_intp* dims = PyArray_DIMS(given);
    const npy_intp channels = dimensions == 4 ? dims[3] : 1;
    const Raster::ComponentKind kind = ComponentKindOf(PyArray_DESCR(given));
    // The range is checked before the cast, which would otherwise wrap a count of 2^32 + 1 to 1.
    const Raster::DataType type = channels >= 1 && channels <= 4 ? Raster::GetDataType(kind, uint32_t(channels))
                                                                  : Raster::INVALID_TYPE;
    if (kind == Raster::KIND_INVALID || type == Raster::INVALID_TYPE) {
        PyErr_Format(PyExc_TypeError, "no raster type holds %d channel(s) of element type '%c' (%d bytes)",
                     int(channels), PyArray_DESCR(given)->kind, int(PyArray_DESCR(given)->elsize));
        return Raster();
    }
    if (dims[0] > INT_MAX || dims[1] > INT_MAX || dims[2] > INT_MAX) {
        PyErr_SetString(PyExc_ValueError, "the array is larger than a raster can be");
        return Raster();
    }

    // Same element type: a copy only when the array is strided, misaligned
    // or byte-swapped.
    PyArrayObject* dense = reinterpret_cast<PyArrayObject*>(PyArray_CheckFromAny(
        object, nullptr, 0, 0, NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_ALIGNED | NPY_ARRAY_NOTSWAPPED, nullptr));
    // Numpy has already set the exception. On success this is a new reference, even when it is the
    // given array itself, so each path below must release it.
    if (!dense)
        return Raster();
    // The axes are reversed: shape (5, 4, 3) becomes a raster 3 wide, 4 high and 5 deep.
    const glm::ivec3 size{static_cast<int>(dims[2]), static_cast<int>(dims[1]), static_cast<int>(dims[0])};
    Raster raster = Raster::ConstructUninitialised(type, size);
    // An invalid raster counts as a failed allocation only if every extent is positive; an array
    // with a zero extent passes without an exception.
    if (!raster.Valid() && size.x > 0 && size.y > 0 && size.z > 0) {
        Py_DECREF(dense);
        PyErr_NoMemory();
        return Raster();
    }
    const uint64_t rowBytes = raster.GetScanLineSize();
    const uint64_t paddedRowBytes = raster.GetScanLineSizeAligned();
    const uint64_t rows = uint64_t(size.y) * uint64_t(size.z);
    const uint8_t* source = static_cast<const uint8_t*>(PyArray_DATA(dense));
    if (rows > 0 && rowBytes > 0) {
        if (paddedRowBytes == rowBytes) {
            std::memcpy(raster.GetData(), source, rowBytes * rows);
        } else {
            for (uint64_t row = 0; row < rows; ++row)
                std::memcpy(raster.GetData() + row * paddedRowBytes, source + row * rowBytes, rowBytes);
            // The copies fill only the first rowBytes of each padded row, and the raster was
            // constructed uninitialised, so the remainder needs its own step.
            raster.ClearRowPadding();
        }
    }
    Py_DECREF(dense);
    return raster;
}
