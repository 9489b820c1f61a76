// The HDF5 library, opened on first use. Private to the Imaris reader (and
// the check program built from it): only HDF5Reader.cpp includes this header
// (and HDF5's with it).
//
// Only Imaris files need HDF5, while it and its dependencies (libcurl with
// its TLS and network libraries, the szip codec) were loaded by every
// process before its first line. So the engine does not link it; the reader
// opens it here when it first opens a file and calls it through this table.
//
// Thread safety: LoadHDF5 may be called from any thread; the first call
// opens the library, the others wait for it and share its outcome.
#pragma once

#include <hdf5.h>

#include <string>

// Each function the reader calls.
#define LUMIVOX_HDF5_FUNCTIONS(X)                                                                           \
    X(H5open)                                                                                               \
    X(H5check_version)                                                                                      \
    X(H5get_libversion)                                                                                     \
    X(H5is_library_threadsafe)                                                                              \
    X(H5Eget_auto2)                                                                                         \
    X(H5Eset_auto2)                                                                                         \
    X(H5Eclear2)                                                                                            \
    X(H5Fopen)                                                                                              \
    X(H5Fclose)                                                                                             \
    X(H5Gopen2)                                                                                             \
    X(H5Gclose)                                                                                             \
    X(H5Lexists)                                                                                            \
    X(H5Lget_info)                                                                                          \
    X(H5Literate)                                                                                           \
    X(H5Aexists)                                                                                            \
    X(H5Aopen)                                                                                              \
    X(H5Aread)                                                                                              \
    X(H5Aget_space)                                                                                         \
    X(H5Aget_type)                                                                                          \
    X(H5Aclose)                                                                                             \
    X(H5Dopen2)                                                                                             \
    X(H5Dread)                                                                                              \
    X(H5Dget_space)                                                                                         \
    X(H5Dget_type)                                                                                          \
    X(H5Dget_create_plist)                                                                                  \
    X(H5Dvlen_reclaim)                                                                                      \
    X(H5Dclose)                                                                                             \
    X(H5Pcreate)                                                                                            \
    X(H5Pset_elink_cb)                                                                                      \
    X(H5Pget_layout)                                                                                        \
    X(H5Pget_external_count)                                                                                \
    X(H5Pclose)                                                                                             \
    X(H5Screate_simple)                                                                                     \
    X(H5Sselect_hyperslab)                                                                                  \
    X(H5Sget_simple_extent_dims)                                                                            \
    X(H5Sget_simple_extent_ndims)                                                                           \
    X(H5Sget_simple_extent_npoints)                                                                         \
    X(H5Sclose)                                                                                             \
    X(H5Tcopy)                                                                                              \
    X(H5Tget_class)                                                                                         \
    X(H5Tget_size)                                                                                          \
    X(H5Tset_size)                                                                                          \
    X(H5Tget_cset)                                                                                          \
    X(H5Tset_cset)                                                                                          \
    X(H5Tis_variable_str)                                                                                   \
    X(H5Tclose)

// The library's variables behind the constants the reader uses.
#define LUMIVOX_HDF5_VARIABLES(X)                                                                           \
    X(H5T_NATIVE_UCHAR_g)                                                                                   \
    X(H5T_NATIVE_USHORT_g)                                                                                  \
    X(H5T_NATIVE_INT32_g)                                                                                   \
    X(H5T_NATIVE_UINT32_g)                                                                                  \
    X(H5T_NATIVE_INT64_g)                                                                                   \
    X(H5T_NATIVE_FLOAT_g)                                                                                   \
    X(H5T_NATIVE_DOUBLE_g)                                                                                  \
    X(H5T_C_S1_g)                                                                                           \
    X(H5P_CLS_LINK_ACCESS_ID_g)                                                                             \
    X(H5P_CLS_GROUP_ACCESS_ID_g)                                                                            \
    X(H5P_CLS_DATASET_ACCESS_ID_g)

struct HDF5Functions {
#define LUMIVOX_HDF5_POINTER(name) decltype(&::name) name = nullptr;
    LUMIVOX_HDF5_FUNCTIONS(LUMIVOX_HDF5_POINTER)
    LUMIVOX_HDF5_VARIABLES(LUMIVOX_HDF5_POINTER)
#undef LUMIVOX_HDF5_POINTER
};

// The table, once the library was opened, every function and variable found
// and the library started (H5open); nullptr otherwise, with the reason in
// `error`. The first failure is logged.
const HDF5Functions* LoadHDF5(std::string* error = nullptr);

// The table of a successful LoadHDF5. Only code that runs after one may
// call it.
const HDF5Functions& HDF5();
