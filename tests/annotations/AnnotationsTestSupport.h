// Test helpers of the annotation managers: a fresh project database in a
// temporary folder, captured log lines and assertion dialogs, direct access
// to stored records for before/after comparisons, and the checks that every
// manager's import and export share.
#pragma once

#include "foundation/FileHandle.h"
#include "foundation/MessageBox.h"
#include "projectstore/CoordinateFrame.h"
#include "projectstore/DBAccessor.h"
#include "projectstore/KeyFamilies.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace LumivoxTest {

// A file an import must refuse, and a part of the message it must log.
struct BadInputCase {
    const char* name;
    const char* text;
    const char* message;
};

class AnnotationDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SB::SetMessageBoxHandler([this](const SB::MessageBoxRequest& request) {
            m_dialogs.push_back(request.text);
            return SB::HeadlessMessageBoxAnswer(request.style);
        });
        m_db.SetPath(m_dir / "meta");
        ASSERT_TRUE(m_db.InitDB(ProjectIO::DBAccessor::OpenOptions::ForCreate()));
    }
    void TearDown() override
    {
        // Stored data, good or bad, never reaches the assertion dialog.
        EXPECT_TRUE(m_dialogs.empty()) << (m_dialogs.empty() ? "" : m_dialogs.front());
        SB::SetMessageBoxHandler({});
        m_db.CloseDB();
    }

    std::string Key(const std::string& recordName) const
    {
        std::string key;
        EXPECT_TRUE(m_db.ExperimentKey(recordName, key));
        return key;
    }
    void SetVoxelSize(const glm::vec3& size) { m_db.PutVec3(ProjectIO::Keys::kVoxelSize, size); }

    template <typename T>
    void PutRecord(const std::string& recordName, const T& value)
    {
        ASSERT_TRUE(m_db.PutRaw(Key(recordName), ProjectIO::DBAccessor::EncodeValue(value)));
    }
    template <typename T>
    std::vector<std::pair<std::string, T>> Family(const std::string& recordPrefix) const
    {
        std::vector<std::pair<std::string, T>> records;
        m_db.GetAllRecords(Key(recordPrefix), records);
        return records;
    }
    bool Has(const std::string& recordName) const
    {
        std::string value;
        return m_db.GetRaw(Key(recordName), value);
    }

    // Every key and value, to show that a refused import changed nothing.
    std::map<std::string, std::string> Snapshot() const
    {
        std::map<std::string, std::string> all;
        for (ProjectIO::DBAccessor::Iterator it(m_db, std::string()); it.Valid(); it.Next()) {
            SB::FileHandle value = it.GetValueFile();
            all[it.GetKey()] = std::string(value.GetPointerConst() ? value.GetPointerConst() : "", value.GetSize());
        }
        return all;
    }

    SB::Path WriteFile(const std::string& name, const std::string& text) const
    {
        SB::Path path = m_dir / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    static std::string ReadFile(const SB::Path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // A frame that measures in voxels from the volume's corner, so that an
    // export shows both the shift and the scaling.
    static ProjectIO::CoordinateFrame CornerVoxelFrame(const glm::vec3& voxelSize, const glm::vec3& extent)
    {
        ProjectIO::CoordinateFrame frame(voxelSize, extent);
        frame.SetOrigin(ProjectIO::CoordinateFrame::kOriginCorner);
        frame.SetUnits(ProjectIO::CoordinateFrame::kUnitsVoxels);
        return frame;
    }

    // Moves the database to a new, empty experiment, so that an import shows
    // exactly what it writes.
    ::testing::AssertionResult UseNewExperiment(const std::string& name)
    {
        if (!m_db.CreateDirectory(name))
            return ::testing::AssertionFailure() << "cannot create the experiment " << name;
        if (!m_db.SetCurrentExperiment(name))
            return ::testing::AssertionFailure() << "cannot switch to the experiment " << name;
        return ::testing::AssertionSuccess();
    }

    // Writes each case's text to fileName and hands it to ingest: the import
    // must fail, log the case's message (and alsoLogged, when given) and
    // leave the database as it was (before).
    template <size_t N>
    void ExpectEachRefused(const BadInputCase (&cases)[N], const std::string& fileName,
                           const std::function<bool(const SB::Path&)>& ingest,
                           const std::map<std::string, std::string>& before, const char* alsoLogged = nullptr)
    {
        for (const BadInputCase& c : cases) {
            SCOPED_TRACE(c.name);
            m_log.Clear();
            EXPECT_FALSE(ingest(WriteFile(fileName, c.text)));
            EXPECT_TRUE(m_log.Contains(c.message)) << m_log.Text();
            if (alsoLogged) {
                EXPECT_TRUE(m_log.Contains(alsoLogged)) << m_log.Text();
            }
            EXPECT_EQ(Snapshot(), before);
        }
    }

    // An export into a folder that does not exist, or onto a full disk (where
    // the machine has /dev/full), must report failure.
    void ExpectExportFails(const std::function<bool(const SB::Path&)>& dump, const std::string& fileName) const
    {
        EXPECT_FALSE(dump(m_dir / "missing" / fileName));
        if (std::filesystem::exists("/dev/full")) {
            EXPECT_FALSE(dump("/dev/full"));
        }
    }

    TempDir m_dir;
    LogCapture m_log;
    ProjectIO::DBAccessor m_db;
    std::vector<std::string> m_dialogs;
};

// The fixture of one manager: a volume of 100 x 100 x 50 voxels of size
// (2, 2, 4) in the database, and Loaded() for a manager that has read it.
template <typename Manager>
class AnnotationManagerTest : public AnnotationDatabaseTest {
protected:
    const glm::vec3 m_voxelSize{2.0f, 2.0f, 4.0f};
    const glm::vec3 m_extent{100.0f, 100.0f, 50.0f};

    void SetUp() override
    {
        AnnotationDatabaseTest::SetUp();
        SetVoxelSize(m_voxelSize);
    }
    Manager Loaded()
    {
        Manager manager;
        manager.InjectDB(m_db);
        return manager;
    }
};

// Parses an exported JSON document (read back with the same library).
inline ::testing::AssertionResult ParseJson(const std::string& text, Json::Value& root)
{
    std::istringstream in(text);
    std::string errors;
    if (!Json::parseFromStream(Json::CharReaderBuilder(), in, &root, &errors))
        return ::testing::AssertionFailure() << "not a JSON document: " << errors;
    return ::testing::AssertionSuccess();
}

inline void ExpectNear(const glm::vec3& actual, const glm::vec3& expected, float tolerance = 1e-4f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

} // namespace LumivoxTest
