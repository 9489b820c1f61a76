/*
 * Opens SQLite at run time and fills a table of function pointers, which the import calls in place
 * of linked functions. LoadSqlite has to succeed before Sqlite is used.
 */
#include "libraries/SqliteLibrary.h"

#include "foundation/OnDemandLibrary.h"

namespace {

constexpr const char* kSqliteLibrary = "libsqlite3.so.0";

// The library stays open for the process.
bool LoadAll(SqliteFunctions& functions, std::string& error)
{
    void* const library = OnDemandLibrary::Open(kSqliteLibrary, error);
    if (!library)
        return false;
// Each pointer takes its type from SQLite's own header, so the cast matches the declaration. The
// first function not found ends the load with false, and a partly filled table does not count as
// loaded.
#define LUMIVOX_SQLITE_RESOLVE(name)                                                                        \
    functions.name =                                                                                        \
        reinterpret_cast<decltype(&::name)>(OnDemandLibrary::Find(library, kSqliteLibrary, #name, error));  \
    if (!functions.name)                                                                                    \
        return false;
    LUMIVOX_SQLITE_FUNCTIONS(LUMIVOX_SQLITE_RESOLVE)
#undef LUMIVOX_SQLITE_RESOLVE
    return true;
}

const OnDemandLibrary::Table<SqliteFunctions>& TheLibrary()
{
    return OnDemandLibrary::Table<SqliteFunctions>::Get(LoadAll, "Old card databases cannot be read");
}

} // namespace

const SqliteFunctions* LoadSqlite(std::string* error)
{
    return TheLibrary().Loaded(error);
}

const SqliteFunctions& Sqlite()
{
    return TheLibrary().Filled();
}
