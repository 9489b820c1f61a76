/*
 * Gathers an import's deletions and puts in three lists and hands them to the database in a single
 * ReplaceRaw call. Record names become full keys as they are added, through the accessor's
 * ExperimentKey, while PutKey takes a finished key and checks its length itself. The importer must
 * report its rows through AddRows before Commit, because a count of zero refuses the import
 * whatever was gathered.
 */
#include "projectstore/ImportCommit.h"

#include "foundation/Log.h"

namespace ProjectIO {

ImportCommit::ImportCommit(DBAccessor db, std::string source, std::string rows)
    : m_db(std::move(db)), m_source(std::move(source)), m_rowsName(std::move(rows))
{
}

ImportCommit::ImportCommit(DBAccessor db, const SB::Path& file, std::string rows)
    : ImportCommit(std::move(db), SB::PathToUtf8(file), std::move(rows))
{
}

std::string ImportCommit::Sources(const std::vector<SB::Path>& files)
{
    std::string names;
    // Two files give "a.swc, b.swc"; an empty list gives "no file", so that messages still read as
    // sentences.
    for (const SB::Path& file : files)
        names += (names.empty() ? "" : ", ") + SB::PathToUtf8(file);
    return names.empty() ? std::string("no file") : names;
}

void ImportCommit::DeleteFamily(const std::string& recordPrefix)
{
    std::string prefix;
    if (m_db.ExperimentKey(recordPrefix, prefix))
        m_prefixes.push_back(std::move(prefix));
}

void ImportCommit::Delete(const std::string& recordName)
{
    std::string key;
    if (m_db.ExperimentKey(recordName, key))
        m_keys.push_back(std::move(key));
}

bool ImportCommit::Put(const std::string& recordName, std::string bytes)
{
    std::string key;
    if (!m_db.ExperimentKey(recordName, key))
        return false;
    m_puts.emplace_back(std::move(key), std::move(bytes));
    return true;
}

bool ImportCommit::PutKey(std::string key, std::string bytes)
{
    // A key of exactly kMaxKeyLength bytes still passes.
    if (key.size() > DBAccessor::kMaxKeyLength) {
        Print(LOG_ERROR, "Nothing was imported from %s: a record key would be %zu bytes long (at most %zu).",
              m_source.c_str(), key.size(), DBAccessor::kMaxKeyLength);
        return false;
    }
    m_puts.emplace_back(std::move(key), std::move(bytes));
    return true;
}

bool ImportCommit::Commit()
{
    // Tested before the write: the gathered deletions would otherwise clear the stored records
    // with nothing to replace them.
    if (m_rows == 0)
        return RefuseEmptyImport(m_source, m_rowsName);
    if (!m_db.ReplaceRaw(m_prefixes, m_keys, m_puts)) {
        Print(LOG_ERROR, "Nothing was imported from %s: the project database refused the write. The stored records "
                         "were left as they were.",
              m_source.c_str());
        return false;
    }
    return true;
}

bool RefuseEmptyImport(const std::string& source, const std::string& rows)
{
    Print(LOG_ERROR, "Nothing was imported from %s: it holds no %s. The stored records were left as they were.",
          source.c_str(), rows.c_str());
    return false;
}

} // namespace ProjectIO
