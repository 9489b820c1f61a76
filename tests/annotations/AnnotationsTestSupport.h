// Test helpers of the annotation managers: a fresh project database in a
// temporary folder, captured log lines and assertion dialogs, and direct
// access to stored records for before/after comparisons.
#pragma once

#include "foundation/FileHandle.h"
#include "foundation/MessageBox.h"
#include "projectstore/CoordinateFrame.h"
#include "projectstore/DBAccessor.h"
#include "projectstore/KeyFamilies.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace LumivoxTest {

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

    TempDir m_dir;
    LogCapture m_log;
    ProjectIO::DBAccessor m_db;
    std::vector<std::string> m_dialogs;
};

inline void ExpectNear(const glm::vec3& actual, const glm::vec3& expected, float tolerance = 1e-4f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

} // namespace LumivoxTest
