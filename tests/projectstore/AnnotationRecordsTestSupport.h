// Test helpers shared by the key-family and metadata-model tests: a fresh
// project database in a temporary folder and a recorder of assertion
// dialogs.
#pragma once

#include "foundation/MessageBox.h"
#include "projectstore/DBAccessor.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace LumivoxTest {

// Records the text of every dialog (assertions, notifications); answers as a
// headless process would.
class DialogRecorder {
public:
    DialogRecorder()
    {
        SB::SetMessageBoxHandler([this](const SB::MessageBoxRequest& request) {
            m_texts.push_back(request.text);
            return SB::HeadlessMessageBoxAnswer(request.style);
        });
    }
    ~DialogRecorder() { SB::SetMessageBoxHandler({}); }
    DialogRecorder(const DialogRecorder&) = delete;
    DialogRecorder& operator=(const DialogRecorder&) = delete;

    const std::vector<std::string>& Texts() const { return m_texts; }
    int CountContaining(const std::string& needle) const
    {
        int count = 0;
        for (const auto& text : m_texts)
            count += text.find(needle) != std::string::npos ? 1 : 0;
        return count;
    }
    void Clear() { m_texts.clear(); }

private:
    std::vector<std::string> m_texts;
};

// Every key and value of a database, for before/after comparisons.
inline std::map<std::string, std::string> Snapshot(const ProjectIO::DBAccessor& db)
{
    std::map<std::string, std::string> all;
    for (ProjectIO::DBAccessor::Iterator it(db, std::string()); it.Valid(); it.Next()) {
        SB::FileHandle value = it.GetValueFile();
        all[it.GetKey()] = std::string(value.GetPointerConst() ? value.GetPointerConst() : "", value.GetSize());
    }
    return all;
}

inline std::vector<std::string> KeysUnder(const ProjectIO::DBAccessor& db, const std::string& prefix)
{
    std::vector<std::string> keys;
    for (ProjectIO::DBAccessor::Iterator it(db, prefix); it.Valid(); it.Next())
        keys.push_back(it.GetKey());
    return keys;
}

inline bool HasKey(const ProjectIO::DBAccessor& db, const std::string& key)
{
    std::string value;
    return db.GetRaw(key, value);
}

inline std::string RawValue(const ProjectIO::DBAccessor& db, const std::string& key)
{
    std::string value;
    db.GetRaw(key, value);
    return value;
}

// A new database in a temporary folder.
class ProjectDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_db.SetPath(m_dir / "meta");
        ASSERT_TRUE(m_db.InitDB(ProjectIO::DBAccessor::OpenOptions::ForCreate()));
    }

    TempDir m_dir;
    ProjectIO::DBAccessor m_db;
};

} // namespace LumivoxTest
