/*
 * Checks that integer settings become the DVID client's limits: the shipped values must match a
 * default-built `DVIDLimits`, written values must come through, and zeros must give the defaults
 * again. ConfigManager's values are shared by the process, so the test saves them first and puts
 * them back last.
 */
#include "online/DVIDSettings.h"

#include "foundation/ConfigManager.h"
#include "foundation/FileSystem.h"

#include <gtest/gtest.h>

TEST(DVIDSettings, LimitsComeFromTheSettingsAndFallBackBelowOne)
{
    // The shipped defaults (the search paths only grow; once per process).
    static const bool searched = [] {
        SB::FileSystem::AddResourcesSearchPath(LUMIVOX_DATA_DIR);
        return true;
    }();
    (void)searched;
    // The order is a contract: `saved` and `values` are matched to these names by index.
    const char* names[] = {Online::kDVIDConnectTimeoutSetting, Online::kDVIDStallSetting,
                           Online::kDVIDBodyLimitSetting, Online::kDVIDMaxBlockSizeSetting,
                           Online::kDVIDRequestTimeLimitSetting};
    int saved[5];
    for (int i = 0; i < 5; ++i)
        saved[i] = ConfigManager::GetIntVariable(names[i]);
    // The client's own defaults are the shipped settings'.
    const libdvid::DVIDLimits defaults;
    EXPECT_EQ(saved[0], defaults.connect_timeout_seconds);
    EXPECT_EQ(saved[1], defaults.stall_seconds);
    // The body limit setting counts MiB, so 64 becomes 64 << 20 = 67108864 bytes. Widening comes
    // before the shift, since 2048 << 20 no longer fits an int.
    EXPECT_EQ(uint64_t(saved[2]) << 20, defaults.body_limit_bytes);
    EXPECT_EQ(uint32_t(saved[3]), defaults.max_block_size);
    EXPECT_EQ(saved[4], defaults.request_time_limit_seconds);

    // Five different numbers, so two settings swapped in the reader would show.
    const int values[] = {3, 7, 64, 128, 45};
    for (int i = 0; i < 5; ++i)
        ConfigManager::SetIntVariable(names[i], values[i]);
    libdvid::DVIDLimits limits = Online::ReadDVIDLimits();
    EXPECT_EQ(limits.connect_timeout_seconds, 3);
    EXPECT_EQ(limits.stall_seconds, 7);
    EXPECT_EQ(limits.body_limit_bytes, uint64_t(64) << 20);
    EXPECT_EQ(limits.max_block_size, 128u);
    EXPECT_EQ(limits.request_time_limit_seconds, 45);

    for (const char* name : names)
        ConfigManager::SetIntVariable(name, 0);
    limits = Online::ReadDVIDLimits();
    EXPECT_EQ(limits.connect_timeout_seconds, defaults.connect_timeout_seconds);
    EXPECT_EQ(limits.stall_seconds, defaults.stall_seconds);
    EXPECT_EQ(limits.body_limit_bytes, defaults.body_limit_bytes);
    EXPECT_EQ(limits.max_block_size, defaults.max_block_size);
    EXPECT_EQ(limits.request_time_limit_seconds, defaults.request_time_limit_seconds);

    // The checks above are EXPECTs, which carry on after a failure, so this restore is still
    // reached.
    for (int i = 0; i < 5; ++i)
        ConfigManager::SetIntVariable(names[i], saved[i]);
}
