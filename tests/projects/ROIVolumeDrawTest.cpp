// The region of interest as the user sees it: a bright volume drawn by its
// project's own update and draw shows voxels only inside the box set on the
// project's ROI manager.
#include "PhantomDrawTestSupport.h"
#include "ProjectPassTestSupport.h"

#include "annotations/ROIManager.h"

#include "foundation/ConfigManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace LumivoxTest;

namespace {

class ROIVolumeDrawTest : public ProjectPassTest {
protected:
    void SetUp() override
    {
        ProjectPassTest::SetUp();
        for (const char* name : {"forceIsotropicity", "cutMesh", "showCitation", "showBoundingBox"})
            ConfigManager::SetBoolVariable(name, false);
    }
};

TEST_F(ROIVolumeDrawTest, OnlyVoxelsInsideTheBoxAreDrawn)
{
    constexpr int kSize = PhantomScreen::kSize;
    PhantomScreen screen(*m_core);
    ASSERT_TRUE(screen.Valid());
    auto owned = std::make_unique<TestVoxelProject>(m_core.get(), false);
    TestVoxelProject& project = *owned;
    // The whole 24^3 block is bright.
    screen.Bind(project, m_core.get(), Phantom{glm::ivec3(0), glm::ivec3(24)});
    m_core->SetProject(std::move(owned));

    // The box: the left half of the volume's [-1, 1] box in x.
    project.GetROIManager()->SetRoiBB(glm::vec3(-1.0f), glm::vec3(0.0f, 1.0f, 1.0f), true);
    const std::vector<uint8_t> pixels = screen.DrawWhileBusy(project, 6);
    ASSERT_FALSE(project.IsBusy()) << "the phantom's block did not load";

    // Voxels in the left half of the picture, none right of the box's
    // face at x = 0 (the picture's middle, up to perspective at the near
    // face: x = 0 stays in the middle column).
    const auto alpha = [&](int x, int y) { return pixels[(static_cast<size_t>(y) * kSize + x) * 4 + 3]; };
    int left = 0;
    int right = 0;
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            if (alpha(x, y) <= 2)
                continue;
            if (x < kSize / 2 - 1)
                ++left;
            else if (x > kSize / 2 + 1)
                ++right;
        }
    EXPECT_GT(left, kSize * kSize / 8) << "the box's half is drawn";
    EXPECT_EQ(right, 0) << "voxels outside the box are drawn";
}

} // namespace
