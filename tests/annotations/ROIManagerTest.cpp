// The ROI manager's save of an edited octree mask block: the block's voxels
// go from its texture over its record in the mask file, in the background,
// and the driver's save-busy flag is cleared on the application thread.
#include "annotations/ROIManager.h"

#include "GLContextFixture.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "volumerender/OctreeTestSupport.h"

#include "volumerender/DenseVoxelRenderer.h"
#include "volumerender/OctreeDriver.h"

#include "foundation/ConfigManager.h"
#include "foundation/MessageBox.h"
#include "foundation/TaskManager.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

class PathProject : public OctreeTest::FakeProject {
public:
    PathProject(SB::Path vxg) : FakeProject(8, 1, glm::ivec3(5, 3, 2)), m_vxg(std::move(vxg)) {}
    SB::Path GetPathToVxgFile() override { return m_vxg; }

private:
    SB::Path m_vxg;
};

class DriverProject : public OctreeTest::TestProjectHost {
public:
    OctreeDriver* driver = nullptr;
    OctreeDriver* GetOctreeDriver() override { return driver; }
};

// A core whose main project can be closed (null) while a save runs.
class DriverCore : public OctreeTest::TestCore {
public:
    IVolumeRenderProject* project = nullptr;
    IVolumeRenderProject* GetCurrentProject() override { return project; }
    IVolumeRenderProject* GetProject() override { return project; }
};

std::vector<uint8_t> ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ROIManagerTest : public LumivoxTest::GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        setenv("LUMIVOX_HOME_ROOT", m_home.Path().c_str(), 1);
        ConfigManager::SetBoolVariable("demoMode", false);
        SB::SetMessageBoxHandler([this](const SB::MessageBoxRequest& request) {
            m_reports.push_back(request.text);
            return int(SB::MB_RESULT_CANCEL);
        });
        m_dvr = std::make_unique<DenseVoxelRenderer>();
        auto fake = std::make_shared<PathProject>(m_dir / "volume.vxg");
        fake->SetPointer(fake);
        m_driver = std::make_unique<OctreeDriver>();
        m_driver->Init(ProjectIO::Project(fake), nullptr, nullptr, m_dvr.get(), &m_core, false);
        m_host.driver = m_driver.get();
        m_core.project = &m_host;
    }
    void TearDown() override
    {
        m_core.project = nullptr;
        m_driver.reset();
        m_dvr.reset();
        SB::SetMessageBoxHandler({});
        unsetenv("LUMIVOX_HOME_ROOT");
        GLTest::TearDown();
    }

    // Runs the background write and its completion.
    static void FinishSaves()
    {
        TaskManager::GetInstance().WaitUntilIdle();
        TaskManager::GetInstance().ProcessMainThreadTasks();
    }

    LumivoxTest::TempDir m_home;
    LumivoxTest::TempDir m_dir;
    DriverCore m_core;
    DriverProject m_host;
    std::unique_ptr<DenseVoxelRenderer> m_dvr;
    std::unique_ptr<OctreeDriver> m_driver;
    std::vector<std::string> m_reports;
};

TEST_F(ROIManagerTest, SavesTheBlockOverItsRecordAndClearsTheBusyFlag)
{
    m_driver->ReserveMaskIndex();
    for (int node : {2, 4})
        m_driver->AppendMaskBlock(node);
    m_driver->WriteMaskIndex();
    m_driver->EnsureMaskBlock(4);
    const std::vector<uint8_t> before = ReadAll(m_dir / "volume.vxk");

    // An edit of node 4's mask block, as the mask pass leaves it.
    Raster edited = Raster::ConstructEmpty(Raster::R16, glm::ivec3(8, 4, 4));
    for (uint64_t i = 0; i < edited.GetDataSize() / 2; ++i) {
        const uint16_t id = static_cast<uint16_t>(3 * i + 1);
        std::memcpy(edited.GetData() + 2 * i, &id, 2);
    }
    m_driver->GetMaskBlockTexture(4).Upload(edited);

    ROIManager roi(&m_core, false);
    LumivoxTest::LogCapture log;
    m_driver->SetMaskSaveBusy(true);
    roi.SaveMaskBlock(4, glm::ivec3(5, 3, 2));
    FinishSaves();
    EXPECT_FALSE(m_driver->GetMaskSaveBusy());
    EXPECT_TRUE(log.Contains("Mask raster saved."));

    // Only node 4's voxels changed.
    std::vector<uint8_t> expected = before;
    const uint64_t at = m_driver->GetMaskBlockFileOffset(4);
    std::memcpy(expected.data() + at, edited.GetData(), edited.GetDataSize());
    EXPECT_EQ(ReadAll(m_dir / "volume.vxk"), expected);
    EXPECT_TRUE(m_reports.empty());
}

TEST_F(ROIManagerTest, ABlockWithoutARecordIsSkipped)
{
    m_driver->ReserveMaskIndex();
    m_driver->AppendMaskBlock(2);
    m_driver->WriteMaskIndex();
    const std::vector<uint8_t> before = ReadAll(m_dir / "volume.vxk");

    ROIManager roi(&m_core, false);
    m_driver->SetMaskSaveBusy(true);
    roi.SaveMaskBlock(5, glm::ivec3(5, 3, 2));
    // Cleared at once: no write was started.
    EXPECT_FALSE(m_driver->GetMaskSaveBusy());
    FinishSaves();
    EXPECT_EQ(ReadAll(m_dir / "volume.vxk"), before);

    // A record whose block is not resident is not written either.
    m_driver->SetMaskSaveBusy(true);
    roi.SaveMaskBlock(2, glm::ivec3(5, 3, 2));
    EXPECT_FALSE(m_driver->GetMaskSaveBusy());
    FinishSaves();
    EXPECT_EQ(ReadAll(m_dir / "volume.vxk"), before);
}

TEST_F(ROIManagerTest, AProjectClosedDuringTheWriteIsNotTouched)
{
    m_driver->ReserveMaskIndex();
    m_driver->AppendMaskBlock(4);
    m_driver->WriteMaskIndex();
    m_driver->EnsureMaskBlock(4);

    ROIManager roi(&m_core, false);
    m_driver->SetMaskSaveBusy(true);
    roi.SaveMaskBlock(4, glm::ivec3(5, 3, 2));
    // The completion looks the driver up again and finds no project.
    m_core.project = nullptr;
    LumivoxTest::LogCapture log;
    FinishSaves();
    EXPECT_TRUE(log.Contains("Mask raster saved."));
    EXPECT_TRUE(m_driver->GetMaskSaveBusy());
    EXPECT_TRUE(m_reports.empty());
}

} // namespace
