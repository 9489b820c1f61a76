// The Sholl picture through the application's capture manager: the link
// installs a 1024 x 1024 thumbnail receiver, the capture pass hands it the
// scene, and a pool job writes the PNG beside the table.
#include "projects/SkeletonCaptureLink.h"

#include "narration/CaptureManager.h"
#include "skeletons/SWCManager.h"

#include "foundation/FileSystem.h"
#include "foundation/TaskManager.h"

#include "support/ScopedEnv.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

TEST(SkeletonCaptureLinkTest, TheShollPictureIsTakenByTheCapturePassAndWrittenAsPNG)
{
    LumivoxTest::TempDir dir;
    LumivoxTest::ScopedEnv home("LUMIVOX_HOME_ROOT", (dir.Path() / "home").string());
    SWCManager skeleton;
    glm::vec3 a(0.0f), b(15.0f, 0.0f, 0.0f);
    const int64_t origin = skeleton.InsertPoint(a, 1.0f, 0);
    skeleton.InsertEdge(skeleton.InsertPoint(b, 1.0f, 0), origin);
    skeleton.SetShollOrigin(origin);
    skeleton.SetShollRadius(10.0f);

    CaptureManager capture;
    skeleton.ComputeShollAnalysis("um", std::make_shared<SkeletonCaptureLink>(&capture));
    EXPECT_TRUE(capture.GetIsThumbnailCapture());
    ASSERT_NE(capture.GetReciever(), nullptr);
    EXPECT_EQ(capture.GetReciever()->GetSize(), glm::ivec2(1024, 1024));

    // The scene comes back at another size; the job resamples it.
    glm::ivec2 asked(0);
    ASSERT_TRUE(capture.DoOffScreenRender([&asked](const glm::ivec2& size) {
        asked = size;
        return Raster::ConstructEmpty(Raster::RGB8, glm::ivec3(64, 64, 1));
    }));
    EXPECT_EQ(asked, glm::ivec2(1024, 1024));
    EXPECT_FALSE(capture.GetIsThumbnailCapture());
    TaskManager::GetInstance().WaitUntilIdle();

    const fs::path documents = SB::FileSystem::GetAbsolutePath("", SB::Location::Documents);
    std::vector<fs::path> pictures;
    for (const auto& entry : fs::directory_iterator(documents))
        if (entry.path().extension() == ".png")
            pictures.push_back(entry.path());
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_TRUE(fs::exists(fs::path(pictures[0]).replace_extension(".csv")));
    // A PNG of 1024 x 1024: the signature, then the IHDR's width and height.
    std::ifstream in(pictures[0], std::ios::binary);
    std::vector<unsigned char> head(24);
    in.read(reinterpret_cast<char*>(head.data()), 24);
    EXPECT_EQ(head[1], 'P');
    EXPECT_EQ((head[16] << 24 | head[17] << 16 | head[18] << 8 | head[19]), 1024);
    EXPECT_EQ((head[20] << 24 | head[21] << 16 | head[22] << 8 | head[23]), 1024);
}
