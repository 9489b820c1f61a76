// The class-wide scheme tables at the end of a GL context: what is a GL
// object of that context goes, what is not stays for the next one.
#include "RenderSettingsTestSupport.h"

#include "render/GLContextLoss.h"

#include <gtest/gtest.h>

using namespace LumivoxTest;

namespace {

using SchemeTablesContextLossTest = RenderSettingsTest;

TEST_F(SchemeTablesContextLossTest, PaletteTexturesAndProgramsGoNumbersAndRastersStay)
{
    LoadScheme();
    RenderSchemes::GetPaletteRaster().emplace("user", Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(1, 4, 1)));
    ASSERT_FALSE(RenderSchemes::GetRenders().empty());
    ASSERT_EQ(RenderSchemes::GetPalettes().size(), 5u);

    SB::NotifyContextLost();

    EXPECT_TRUE(RenderSchemes::GetRenders().empty());
    EXPECT_TRUE(RenderSchemes::GetPalettes().empty());
    EXPECT_EQ(RenderSchemes::GetOldPalettes().size(), 5u);
    EXPECT_EQ(RenderSchemes::GetPaletteRaster().count("user"), 1u);
}

} // namespace
