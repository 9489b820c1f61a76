// Picture names reserved for writes in the background: a name on disk or
// reserved is skipped with "_1", "_2", ..., and a released name is free
// again.
#include "imagefiles/PictureNames.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

TEST(PictureNamesTest, ANameOnDiskOrReservedIsSkippedUntilReleased)
{
    LumivoxTest::TempDir dir;
    const SB::Path folder = dir.Path();
    const auto reserve = [&] { return PictureNames::Reserve(folder, "2026-12-16_10-30-00", SB::Location::WorkingDir); };
    const SB::Path first = reserve();
    const SB::Path second = reserve();
    EXPECT_EQ(first, folder / "2026-12-16_10-30-00.png");
    EXPECT_EQ(second, folder / "2026-12-16_10-30-00_1.png");

    // The first write ended with its file on disk: still taken.
    std::ofstream(first) << "png";
    PictureNames::Release(first, SB::Location::WorkingDir);
    EXPECT_EQ(reserve(), folder / "2026-12-16_10-30-00_2.png");
    // The second one was never written: free once released.
    PictureNames::Release(second, SB::Location::WorkingDir);
    EXPECT_EQ(reserve(), folder / "2026-12-16_10-30-00_1.png");
}

} // namespace
