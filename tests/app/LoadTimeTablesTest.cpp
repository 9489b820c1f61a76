// The constant tables the library holds from load on, for the subsystems
// that read them, and the settings that stand for the services' addresses.
#include "app/menus/MenuOptions.h"

#include "online/ServiceAddresses.h"
#include "narration/CameraTrackCorners.h"

#include "foundation/ConfigManager.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace {

TEST(LoadTimeTablesTest, CaptureResolutionsPerMode)
{
    ASSERT_EQ(Menus::k_captureModes.size(), 3u);
    const size_t counts[] = {3, 2, 1};
    for (size_t mode = 0; mode < Menus::k_captureModes.size(); ++mode) {
        SCOPED_TRACE(Menus::k_captureModes[mode]);
        const Menus::CaptureResolutionList list = Menus::GetCaptureResolutions(mode);
        ASSERT_EQ(list.size, counts[mode]);
        for (size_t i = 0; i < list.size; ++i) {
            const Menus::CaptureResolution& resolution = list.data[i];
            EXPECT_EQ(std::string(resolution.label),
                      std::to_string(resolution.width) + " x " + std::to_string(resolution.height));
            // Stereo pictures stack the eyes: square.
            if (mode != 0) {
                EXPECT_EQ(resolution.width, resolution.height);
            }
        }
    }
    EXPECT_EQ(Menus::GetCaptureResolutions(3).size, 0u);
    EXPECT_EQ(Menus::k_captureResolutionsStereoPC[1].width, 5120);
    EXPECT_EQ(Menus::k_captureResolutionsStereoPhone[0].width, 2048);
    EXPECT_EQ(Menus::k_captureResolutionsNormal[2].height, 1440);
}

TEST(LoadTimeTablesTest, CubeCornersRunXFastestThenYThenZ)
{
    for (size_t i = 0; i < Narration::kCameraTrackCubeCorners.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& corner = Narration::kCameraTrackCubeCorners[i];
        EXPECT_EQ(corner[0], (i & 1) ? 1.0f : -1.0f);
        EXPECT_EQ(corner[1], (i & 2) ? 1.0f : -1.0f);
        EXPECT_EQ(corner[2], (i & 4) ? 1.0f : -1.0f);
    }
}

// The value of a string default in the shipped settings defaults.
std::string ShippedDefault(const std::string& name)
{
    std::ifstream in(std::string(LUMIVOX_DATA_DIR) + "/DefaultVarConfig.xml");
    std::stringstream text;
    text << in.rdbuf();
    std::smatch match;
    const std::string document = text.str();
    if (!std::regex_search(document, match, std::regex("<string name=\"" + name + "\" value=\"([^\"]*)\"")))
        return "(missing)";
    return match[1];
}

// A fresh install must reach no outside host: every service address of the
// shipped defaults names this machine, in the kind its requests expect.
TEST(LoadTimeTablesTest, ShippedServiceAddressesStayOnThisMachine)
{
    struct Row {
        const char* setting;
        const char* pattern;
    };
    const Row rows[] = {
        {Online::kRoomServiceAddressSetting, R"(http://127\.0\.0\.1:80/?)"},
        {Online::kUploadServiceAddressSetting, R"(http://127\.0\.0\.1:80/?)"},
        {Online::kShareFrontEndAddressSetting, R"(http://(localhost|127\.0\.0\.1)(:80)?/?)"},
        {Online::kBossDbApiAddressSetting, R"(https://(localhost|127\.0\.0\.1)(:\d+)?/v1)"},
        {Online::kBossDbTokenSetting, R"([a-z]{6})"},
        {Online::kUsageServiceAddressSetting, R"(http://(localhost|127\.0\.0\.1)(:80)?)"},
        {Online::kCatalogueServiceAddressSetting, R"(http://(localhost|127\.0\.0\.1)(:80)?)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.setting);
        EXPECT_TRUE(std::regex_match(ShippedDefault(row.setting), std::regex(row.pattern)))
            << ShippedDefault(row.setting);
    }
}

TEST(LoadTimeTablesTest, ServicesReadTheirSettings)
{
    ConfigManager::SetStringVariable(Online::kBossDbTokenSetting, "abcdef");
    ConfigManager::SetStringVariable(Online::kBossDbApiAddressSetting, "https://boss.example/v1");
    ConfigManager::SetStringVariable(Online::kRoomServiceAddressSetting, "http://10.0.0.2:80/");
    ConfigManager::SetStringVariable(Online::kUsageServiceAddressSetting, "http://10.0.0.3");
    EXPECT_EQ(Online::GetBossDbAuthorization(), "Token abcdef");
    EXPECT_EQ(Online::GetBossDbApiAddress(), "https://boss.example/v1");
    // A base carries no trailing "/": every path part is followed by one.
    EXPECT_EQ(Online::GetRoomServiceAddress(), "http://10.0.0.2:80");
    EXPECT_EQ(Online::GetUsageServiceAddress(), "http://10.0.0.3");
}

} // namespace
