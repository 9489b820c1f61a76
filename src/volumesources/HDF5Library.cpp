#include "volumesources/HDF5Library.h"

#include "foundation/Log.h"
#include "foundation/OnDemandLibrary.h"

namespace {

struct Loaded {
    HDF5Functions functions;
    bool ok = false;
    std::string error;
};

// The library stays open for the process: its identifiers and error stacks
// live in it.
Loaded LoadAll()
{
    Loaded loaded;
    constexpr const char* kLibrary = LUMIVOX_HDF5_SONAME;
    void* const library = OnDemandLibrary::Open(kLibrary, loaded.error);
    if (!library)
        return loaded;
#define LUMIVOX_HDF5_RESOLVE(name)                                                                          \
    loaded.functions.name =                                                                                 \
        reinterpret_cast<decltype(&::name)>(OnDemandLibrary::Find(library, kLibrary, #name, loaded.error)); \
    if (!loaded.functions.name)                                                                             \
        return loaded;
    LUMIVOX_HDF5_FUNCTIONS(LUMIVOX_HDF5_RESOLVE)
#undef LUMIVOX_HDF5_RESOLVE
#define LUMIVOX_HDF5_RESOLVE_VARIABLE(name)                                                                 \
    loaded.functions.name = reinterpret_cast<decltype(&::name)>(                                           \
        OnDemandLibrary::FindVariable(library, kLibrary, #name, loaded.error));                             \
    if (!loaded.functions.name)                                                                             \
        return loaded;
    LUMIVOX_HDF5_VARIABLES(LUMIVOX_HDF5_RESOLVE_VARIABLE)
#undef LUMIVOX_HDF5_RESOLVE_VARIABLE
    // The variables behind the constants hold their values once the library
    // was started.
    if (loaded.functions.H5open() < 0) {
        loaded.error = std::string(kLibrary) + " could not be started";
        return loaded;
    }
    loaded.ok = true;
    return loaded;
}

const Loaded& TheLibrary()
{
    static const Loaded loaded = [] {
        Loaded result = LoadAll();
        if (!result.ok)
            Print(LOG_ERROR, "Imaris files cannot be read: %s", result.error.c_str());
        return result;
    }();
    return loaded;
}

} // namespace

const HDF5Functions* LoadHDF5(std::string* error)
{
    const Loaded& loaded = TheLibrary();
    if (error)
        *error = loaded.error;
    return loaded.ok ? &loaded.functions : nullptr;
}

const HDF5Functions& HDF5()
{
    return TheLibrary().functions;
}
