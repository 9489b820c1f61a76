#include "libraries/SqliteLibrary.h"

#include "foundation/OnDemandLibrary.h"

namespace {

constexpr const char* kSqliteLibrary = "libsqlite3.so.0";

struct Loaded {
    SqliteFunctions functions;
    bool ok = false;
    std::string error;
};

// The library stays open for the process.
Loaded LoadAll()
{
    Loaded loaded;
    void* const library = OnDemandLibrary::Open(kSqliteLibrary, loaded.error);
    if (!library)
        return loaded;
#define LUMIVOX_SQLITE_RESOLVE(name)                                                                        \
    loaded.functions.name = reinterpret_cast<decltype(&::name)>(                                           \
        OnDemandLibrary::Find(library, kSqliteLibrary, #name, loaded.error));                               \
    if (!loaded.functions.name)                                                                             \
        return loaded;
    LUMIVOX_SQLITE_FUNCTIONS(LUMIVOX_SQLITE_RESOLVE)
#undef LUMIVOX_SQLITE_RESOLVE
    loaded.ok = true;
    return loaded;
}

const Loaded& TheLibrary()
{
    static const Loaded loaded = LoadAll();
    return loaded;
}

} // namespace

const SqliteFunctions* LoadSqlite(std::string* error)
{
    const Loaded& loaded = TheLibrary();
    if (error)
        *error = loaded.error;
    return loaded.ok ? &loaded.functions : nullptr;
}

const SqliteFunctions& Sqlite()
{
    return TheLibrary().functions;
}
