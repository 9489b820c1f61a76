#include "foundation/JsonParse.h"

#include <gtest/gtest.h>

TEST(JsonParseTest, ReadsDocumentsWithCommentsAndRefusesBrokenOnes)
{
    Json::Value root;
    std::string errors = "left over";
    ASSERT_TRUE(SB::ParseJson("// a note\n{\"a\": [1, 2.5], /* inline */ \"b\": \"x\"}", root, &errors));
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(root["a"][1].asDouble(), 2.5);
    EXPECT_EQ(root["b"].asString(), "x");

    // A cut document keeps what was read before the cut, and says why.
    EXPECT_FALSE(SB::ParseJson("{\"a\": 7, \"b\": [1, 2", root, &errors));
    EXPECT_EQ(root["a"].asInt(), 7);
    EXPECT_FALSE(errors.empty());
    // Nothing of an earlier document is left in the value.
    EXPECT_FALSE(SB::ParseJson("", root));
    EXPECT_FALSE(root.isMember("a"));
}
