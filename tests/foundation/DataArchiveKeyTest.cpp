#include "foundation/DataArchiveKey.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Sets or clears the override for one test and puts back what was there.
class KeyOverride {
public:
    explicit KeyOverride(const char* value)
    {
        if (const char* old = std::getenv(SB::kDataArchiveKeyVariable))
            m_previous = old;
        if (value)
            setenv(SB::kDataArchiveKeyVariable, value, 1);
        else
            unsetenv(SB::kDataArchiveKeyVariable);
    }
    ~KeyOverride()
    {
        if (m_previous)
            setenv(SB::kDataArchiveKeyVariable, m_previous->c_str(), 1);
        else
            unsetenv(SB::kDataArchiveKeyVariable);
    }

private:
    std::optional<std::string> m_previous;
};

} // namespace

TEST(DataArchiveKey, BuiltInKeyIsTwentyTwoLetters)
{
    KeyOverride none(nullptr);
    const std::string key = SB::GetDataArchiveKey();
    EXPECT_EQ(key.size(), 22u);
    EXPECT_TRUE(std::all_of(key.begin(), key.end(), [](unsigned char c) { return std::isalpha(c) != 0; }));
    EXPECT_EQ(SB::GetDataArchiveKey(), key);
}

TEST(DataArchiveKey, EnvironmentOverridesUnlessEmpty)
{
    std::string builtIn;
    {
        KeyOverride none(nullptr);
        builtIn = SB::GetDataArchiveKey();
    }
    {
        KeyOverride set("AnotherDeploymentsKey");
        EXPECT_EQ(SB::GetDataArchiveKey(), "AnotherDeploymentsKey");
    }
    {
        KeyOverride empty("");
        EXPECT_EQ(SB::GetDataArchiveKey(), builtIn);
    }
}
