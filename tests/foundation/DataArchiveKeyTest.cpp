/*
 * Checks where SB::GetDataArchiveKey takes its key from: the environment variable when it holds
 * text, otherwise a built-in key, which an empty variable must not replace.
 */
#include "foundation/DataArchiveKey.h"

#include "support/ScopedEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>

using LumivoxTest::ScopedEnv;

TEST(DataArchiveKey, BuiltInKeyIsTwentyTwoLetters)
{
    ScopedEnv none(SB::kDataArchiveKeyVariable, nullptr);
    const std::string key = SB::GetDataArchiveKey();
    EXPECT_EQ(key.size(), 22u);
    // The lambda takes unsigned char because isalpha is undefined for negative char values.
    EXPECT_TRUE(std::all_of(key.begin(), key.end(), [](unsigned char c) { return std::isalpha(c) != 0; }));
    EXPECT_EQ(SB::GetDataArchiveKey(), key);
}

TEST(DataArchiveKey, EnvironmentOverridesUnlessEmpty)
{
    // Read at run time, so the test never spells the key out.
    std::string builtIn;
    {
        ScopedEnv none(SB::kDataArchiveKeyVariable, nullptr);
        builtIn = SB::GetDataArchiveKey();
    }
    {
        ScopedEnv set(SB::kDataArchiveKeyVariable, "AnotherDeploymentsKey");
        EXPECT_EQ(SB::GetDataArchiveKey(), "AnotherDeploymentsKey");
    }
    {
        ScopedEnv empty(SB::kDataArchiveKeyVariable, "");
        EXPECT_EQ(SB::GetDataArchiveKey(), builtIn);
    }
}
