// The ROI manager hands a mask block save to its own project's octree
// driver, reached through the core; the save itself is the driver's.
#include "annotations/ROIManager.h"

#include "volumerender/OctreeTestSupport.h"

#include "volumerender/OctreeDriver.h"

#include "foundation/MessageBox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A core with an attached project beside the main one.
class TwoProjectCore : public OctreeTest::TestCore {
public:
    OctreeTest::TestProjectHost attached;
    IVolumeRenderProject* GetAttachedProject() override { return &attached; }
};

class ROIManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SB::SetMessageBoxHandler([this](const SB::MessageBoxRequest& request) {
            m_reports.push_back(request.text);
            return int(SB::MB_RESULT_CANCEL);
        });
        m_core.main.driver = &m_mainDriver;
        m_core.attached.driver = &m_attachedDriver;
    }
    void TearDown() override { SB::SetMessageBoxHandler({}); }

    // Drivers bound to no project: a save finds no record there, reports it
    // and clears the flag at once, without GL.
    OctreeDriver m_mainDriver;
    OctreeDriver m_attachedDriver;
    TwoProjectCore m_core;
    std::vector<std::string> m_reports;
};

TEST_F(ROIManagerTest, ASaveReachesOnlyTheOwnProjectsDriver)
{
    ROIManager main(&m_core, false);
    ROIManager attached(&m_core, true);
    m_mainDriver.SetMaskSaveBusy(true);
    m_attachedDriver.SetMaskSaveBusy(true);

    attached.SaveMaskBlock(3, glm::ivec3(8));
    EXPECT_FALSE(m_attachedDriver.GetMaskSaveBusy());
    EXPECT_TRUE(m_mainDriver.GetMaskSaveBusy());
    main.SaveMaskBlock(3, glm::ivec3(8));
    EXPECT_FALSE(m_mainDriver.GetMaskSaveBusy());
    EXPECT_EQ(m_reports.size(), 2u);
}

TEST_F(ROIManagerTest, WithoutADriverNothingIsSaved)
{
    m_core.main.driver = nullptr;
    m_mainDriver.SetMaskSaveBusy(true);
    ROIManager(&m_core, false).SaveMaskBlock(3, glm::ivec3(8));
    ROIManager(nullptr, false).SaveMaskBlock(3, glm::ivec3(8));
    EXPECT_TRUE(m_mainDriver.GetMaskSaveBusy());
    EXPECT_TRUE(m_reports.empty());
}

} // namespace
