// SQLite, opened on first use. Private to the import of the older release's
// cards: only LegacyCardImport.cpp includes this header (and SQLite's with
// it).
//
// The old card database is read once, on the first start that finds it,
// while SQLite (bound eagerly, every one of its symbols) was loaded by every
// process. So the engine does not link it; the import opens it here and calls
// it through this table.
//
// Thread safety: LoadSqlite may be called from any thread; the first call
// opens the library, the others wait for it and share its outcome.
#pragma once

#include <sqlite3.h>

#include <string>

// Each SQLite function the import calls.
#define LUMIVOX_SQLITE_FUNCTIONS(X)                                                                         \
    X(sqlite3_open_v2)                                                                                      \
    X(sqlite3_close)                                                                                        \
    X(sqlite3_errmsg)                                                                                       \
    X(sqlite3_errstr)                                                                                       \
    X(sqlite3_limit)                                                                                        \
    X(sqlite3_db_config)                                                                                    \
    X(sqlite3_progress_handler)                                                                             \
    X(sqlite3_prepare_v2)                                                                                   \
    X(sqlite3_step)                                                                                         \
    X(sqlite3_finalize)                                                                                     \
    X(sqlite3_column_int)                                                                                   \
    X(sqlite3_column_double)                                                                                \
    X(sqlite3_column_text)                                                                                  \
    X(sqlite3_column_bytes)

struct SqliteFunctions {
#define LUMIVOX_SQLITE_POINTER(name) decltype(&::name) name = nullptr;
    LUMIVOX_SQLITE_FUNCTIONS(LUMIVOX_SQLITE_POINTER)
#undef LUMIVOX_SQLITE_POINTER
};

// The table, once the library was opened and every function found; nullptr
// otherwise, with the reason in `error`.
const SqliteFunctions* LoadSqlite(std::string* error = nullptr);

// The table of a successful LoadSqlite. Only code that runs after one may
// call it.
const SqliteFunctions& Sqlite();
