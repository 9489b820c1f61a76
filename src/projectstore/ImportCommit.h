// How a file import changes a project's records. The import reads and checks
// the whole file first and collects here what it will delete and store and
// how many rows of its kind the file held; Commit then makes every change in
// one database write. A file that fails its checks never reaches Commit, and
// Commit refuses one that held no row of the import's kind, so a wrong file
// (an SWC file given as counting points, a text that is not a .hoc file)
// never replaces what is stored: the records are all as they were, or all
// as the file gives them.
//
// One object per import, used on one thread.
#pragma once

#include "projectstore/DBAccessor.h"

#include "foundation/IFile.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace ProjectIO {

class ImportCommit {
public:
    // `source` names the input in messages (the file's path, several paths,
    // "the graph"), `rows` what its rows are ("counting points").
    ImportCommit(DBAccessor db, std::string source, std::string rows);
    ImportCommit(DBAccessor db, const SB::Path& file, std::string rows);
    // The paths of several files, for messages.
    static std::string Sources(const std::vector<SB::Path>& files);

    // The deletion of every record of the current experiment whose name
    // begins with `recordPrefix`.
    void DeleteFamily(const std::string& recordPrefix);
    // The deletion of one record of the current experiment.
    void Delete(const std::string& recordName);
    // `bytes` stored as the current experiment's `recordName`; false, logged,
    // when that key would be too long.
    bool Put(const std::string& recordName, std::string bytes);
    // The same under a whole key.
    bool PutKey(std::string key, std::string bytes);

    // The file held `count` more rows of the import's kind.
    void AddRows(size_t count = 1) { m_rows += count; }
    size_t Rows() const { return m_rows; }

    // False, logged, when the file held no row of its kind or the database
    // refused the write; the records are then as they were. Otherwise the
    // deletions and then the puts, in one write.
    bool Commit();

private:
    DBAccessor m_db;
    std::string m_source;
    std::string m_rowsName;
    size_t m_rows = 0;
    std::vector<std::string> m_prefixes;
    std::vector<std::string> m_keys;
    std::vector<std::pair<std::string, std::string>> m_puts;
};

// Logs that `source` holds no `rows` and that nothing was changed; false.
// For imports whose result is not a database record.
bool RefuseEmptyImport(const std::string& source, const std::string& rows);

} // namespace ProjectIO
