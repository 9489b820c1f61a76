/*
 * Looks up the HDF5 functions and variables by name at run time and keeps their addresses in one
 * table. LoadHDF5 and HDF5 both go through TheLibrary, which names LoadAll as the function that
 * fills the table. LoadHDF5 has to succeed before HDF5 is called.
 */
#include "volumesources/HDF5Library.h"

#include "foundation/OnDemandLibrary.h"

namespace {

// The library stays open for the process: its identifiers and error stacks
// live in it.
bool LoadAll(HDF5Functions& functions, std::string& error)
{
    constexpr const char* kLibrary = LUMIVOX_HDF5_SONAME;
    void* const library = OnDemandLibrary::Open(kLibrary, error);
    if (!library)
        return false;
// decltype takes each pointer's type from the declaration in hdf5.h without needing the symbol at
// link time. The first name not found makes LoadAll return false, with later entries still null.
#define LUMIVOX_HDF5_RESOLVE(name)                                                                          \
    functions.name = reinterpret_cast<decltype(&::name)>(OnDemandLibrary::Find(library, kLibrary, #name, error)); \
    if (!functions.name)                                                                                    \
        return false;
    LUMIVOX_HDF5_FUNCTIONS(LUMIVOX_HDF5_RESOLVE)
#undef LUMIVOX_HDF5_RESOLVE
#define LUMIVOX_HDF5_RESOLVE_VARIABLE(name)                                                                 \
    functions.name =                                                                                        \
        reinterpret_cast<decltype(&::name)>(OnDemandLibrary::FindVariable(library, kLibrary, #name, error)); \
    if (!functions.name)                                                                                    \
        return false;
    LUMIVOX_HDF5_VARIABLES(LUMIVOX_HDF5_RESOLVE_VARIABLE)
#undef LUMIVOX_HDF5_RESOLVE_VARIABLE
    // The variables behind the constants hold their values once the library
    // was started.
    if (functions.H5open() < 0) {
        // H5open signals failure only by a negative result, so the reason is written here; the
        // lookups above are handed `error` themselves.
        error = std::string(kLibrary) + " could not be started";
        return false;
    }
    return true;
}

const OnDemandLibrary::Table<HDF5Functions>& TheLibrary()
{
    return OnDemandLibrary::Table<HDF5Functions>::Get(LoadAll, "Imaris files cannot be read");
}

} // namespace

const HDF5Functions* LoadHDF5(std::string* error)
{
    return TheLibrary().Loaded(error);
}

const HDF5Functions& HDF5()
{
    return TheLibrary().Filled();
}
