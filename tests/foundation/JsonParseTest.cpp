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

// A document nested past the limit is refused with its cause, whatever
// brackets it nests and however deep it goes (the parser's own stack limit
// throws); one at the limit still reads.
TEST(JsonParseTest, RefusesDocumentsNestedPastTheLimitWithoutThrowing)
{
    const auto nested = [](int depth, const char* open, const char* close) {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += open;
        text += "1";
        for (int i = 0; i < depth; ++i)
            text += close;
        return text;
    };
    const struct {
        std::string text;
        bool read;
    } cases[] = {
        {nested(SB::kJsonDepthLimit - 1, "[", "]"), true},
        {nested(SB::kJsonDepthLimit + 1, "[", "]"), false},
        {nested(SB::kJsonDepthLimit + 1, "{\"a\":", "}"), false},
        {std::string(5000, '['), false},
        {nested(100000, "[", "]"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.size());
        Json::Value root(7);
        std::string errors;
        bool read = false;
        ASSERT_NO_THROW(read = SB::ParseJson(c.text, root, &errors));
        EXPECT_EQ(read, c.read) << errors;
        if (!c.read) {
            EXPECT_NE(errors.find("nested deeper than 256 levels"), std::string::npos) << errors;
            EXPECT_TRUE(root.isNull());
        }
    }
}
