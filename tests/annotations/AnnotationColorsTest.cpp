/*
 * Checks the annotation colours against literal values: a palette of 231 entries looked up by
 * index, and the named tool colours looked up by id, name or colour value. The palette tests go
 * from index wrapping through the text form to the whole table, so a wrong entry can be told from
 * a wrong conversion. The tool colour tests put the same names and ids to several classes, whose
 * answers must agree. The tests share no state and can run in any order.
 */
#include "annotations/AnnotationColors.h"
#include "annotations/AnnotationPalette.h"
#include "annotations/CountingPointManager.h"
#include "annotations/PointTraceManager.h"

#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>

namespace {

// 2^64 leaves 16 when divided by 231, so -1 lands on entry 15. A 32-bit wrap would leave 4 and
// send -1 to entry 3, which is why the negative rows tell the two widths apart. INT_MAX leaves 1,
// so its row expects the colour of entry 1.
TEST(AnnotationPaletteTest, LookupsWrapTheIndexAsAnUnsigned64BitValue)
{
    struct Row {
        int32_t index;
        glm::ivec3 rgb;
    };
    // Entries spread over the table, and indexes that wrap: 231 is entry 0,
    // -1 entry 15, -2 and INT_MIN entry 14.
    const Row rows[] = {
        {0, {255, 255, 255}}, {1, {255, 0, 182}},   {15, {2, 173, 36}},  {115, {203, 111, 79}},
        {230, {189, 117, 101}}, {231, {255, 255, 255}}, {232, {255, 0, 182}}, {-1, {2, 173, 36}},
        {-2, {118, 108, 149}}, {INT_MIN, {118, 108, 149}}, {INT_MAX, GetPaletteColorInt(INT_MAX % 231)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.index);
        EXPECT_EQ(GetPaletteColorInt(row.index), row.rgb);
        EXPECT_EQ(GetPaletteColorIntRGBA(row.index), glm::ivec4(row.rgb, 255));
        // The float forms keep the 0 to 255 range of the integer forms, alpha included; they are
        // not scaled to 0 to 1.
        EXPECT_EQ(GetPaletteColor(row.index), glm::vec3(row.rgb));
        EXPECT_EQ(GetPaletteColorRGBA(row.index), glm::vec4(glm::vec3(row.rgb), 255.0f));
    }
}

TEST(AnnotationPaletteTest, HexTextIsLowerCaseRgbThenOpaqueAlpha)
{
    EXPECT_EQ(GetPaletteColorHex(0), "ffffffff");
    EXPECT_EQ(GetPaletteColorHex(1), "ff00b6ff");
    EXPECT_EQ(GetPaletteColorHex(2), "009fffff");
    // Entry 65 has a zero first byte and a one-digit second one, so it shows that every byte is
    // padded to two digits.
    EXPECT_EQ(GetPaletteColorHex(65), "000114ff");
}

// Every entry against the published list of the palette's colours.
TEST(AnnotationPaletteTest, EveryEntryMatchesThePublishedCodes)
{
    // The literals join into one string, so the space that ends a row is what keeps its last code
    // apart from the next row's first. The number after a row is the index of its first entry.
    const char* codes =
        "ffffff ff00b6 009fff 9a4d42 00ffbe 783fc1 1f9698 ffacfd b1cc71 f1085c " // 0
        "fe8f42 dd00ff 201a01 720055 766c95 02ad24 ffb79f 858567 14f9ff 00479e " // 10
        "dc5e93 93d4ff 004cff 004250 39a76a ee70fe 000064 abf5cc a192ff a4ff73 " // 20
        "ffce71 470015 d4adc5 fb766f 7500d7 a6009a 0073fe a55dae 628402 0079a8 " // 30
        "00ff83 9f003f 422d42 fff2bb 005d43 fcff7c 9fbfba a75413 4a276c 0010a6 " // 40
        "914e6d c3bbff fd4440 424e20 b58354 84e993 ff6fd3 664b3f e4037f 11c7ae " // 50
        "d2818b 5b767c 203b6a b454ff e208d2 000114 5d8444 a6faff 617bc9 62007a " // 60
        "7ebe3a 003cb7 07c5e2 b4a739 94ba8a ccbba0 370031 002801 967a81 278826 " // 70
        "ce82b4 96a4c4 b42080 6e56b4 9300b9 c7303d 7366ff 0fbbfd aca464 b675fa " // 80
        "d8dcfe 578d71 d85522 00c467 f3a569 d8ffb6 0118db 344236 575f01 c6f14f " // 90
        "ff5f85 7bacf0 786431 a285cc 69ffdc c65264 791a40 00ee46 e7cf45 d91ce9 " // 100
        "ffd3d1 d1ff8d 240003 57a3c1 d3e7c9 cb6f4f 0075df 70b058 001e6b 69c8c5 " // 110
        "ffcbff e9c289 bf812e 452a91 ab4cc2 0e753d 001e19 76497f ffa9c8 5e37d9 " // 120
        "eee68a 9f3621 500094 bd9080 006d7e 58df60 475067 015d9f 63303c 02ce94 " // 130
        "8b5325 ab00ff 8d2a87 555394 00987b ff8acb de45c8 6b6de6 1e0044 ad4c8a " // 140
        "ff86a1 00233c 6fca9d e14bfd ffb04d e5e839 7210ff 6f5265 868930 632650 " // 150
        "692620 d1a4ff c6d256 4f674d aea5a6 aa2d65 c751af ff59ac 92664e 6686b8 " // 160
        "6f98ff 5cff9f ac89b2 d22262 c7cf93 ffb91e fa948d 31224e fe5161 fe8d64 " // 170
        "443617 c9a254 c7e8f0 93ac3a 164b1c 085479 683cff 402926 a471d7 cf009b " // 180
        "760123 530058 0052e8 2b5c57 a0d992 b01ae5 1d0324 7a3a9f d6d1cf a06469 " // 190
        "6a9da0 99db71 c038cf 7dff59 950022 d5a2df 1683cc a6f945 6d6961 56bc4e " // 200
        "ff6d51 ff03f8 ff0049 ca0023 436d12 eaaaad 262c33 55b902 79b69e feecd4 " // 210
        "8ba559 8dfec1 003c2b 3f1128 ffddf6 111a92 9a4254 959dee 7e8248 3a0665 " // 220
        "bd7565"; // 230
    std::istringstream in(codes);
    std::string code;
    int32_t index = 0;
    while (in >> code) {
        SCOPED_TRACE(index);
        // The code is read as one hexadecimal number and split by shifts: ff00b6 gives 255, 0 and
        // 182.
        const unsigned long rgb = std::stoul(code, nullptr, 16);
        EXPECT_EQ(GetPaletteColorHex(index), code + "ff");
        EXPECT_EQ(GetPaletteColorInt(index),
                  glm::ivec3(static_cast<int>(rgb >> 16), static_cast<int>((rgb >> 8) & 0xFF), static_cast<int>(rgb & 0xFF)));
        ++index;
    }
    // Catches a code lost from the list or two codes run together, which the loop alone could
    // miss.
    EXPECT_EQ(index, Annotations::kPaletteSize);
}

TEST(AnnotationPaletteTest, NeighbouringEntriesDiffer)
{
    // The last step compares entry 230 with index 231, which wraps to entry 0, so the two ends of
    // the table must differ as well.
    for (int32_t i = 0; i < Annotations::kPaletteSize; ++i)
        EXPECT_NE(GetPaletteColorInt(i), GetPaletteColorInt(i + 1)) << i;
}

TEST(AnnotationColorsTest, ToolColourNamesAndIds)
{
    const char* names[] = {"Red", "Orange", "Yellow", "Green", "Cyan", "Blue", "Violet", "Eraser"};
    // The lookups must be inverses of each other: id to name in one class, name back to the same
    // id in two others.
    for (int32_t id = 0; id < 8; ++id) {
        EXPECT_STREQ(CountingPointManager::GetColorNameByID(id), names[id]);
        EXPECT_EQ(Annotations::GetColorIdByName(names[id]), id);
        EXPECT_EQ(PointTraceManager::GetIDNameByColor(names[id]), id);
    }
    // Ids just past the eraser and negative ones give the text "Error" instead of reading outside
    // the names.
    for (int32_t id : {8, 9, -1, INT_MIN})
        EXPECT_STREQ(CountingPointManager::GetColorNameByID(id), "Error") << id;
    // Names compare exactly.
    for (const char* name : {"red", "RED", " Red", "", "Unknown"})
        EXPECT_EQ(PointTraceManager::GetIDNameByColor(name), -1) << name;
    EXPECT_EQ(Annotations::GetColorIdByLowerName("violet"), 6);
    // Imports compare names exactly; voice commands say them in lower case.
    EXPECT_EQ(Annotations::GetColorIdByName("red"), -1);
    EXPECT_EQ(Annotations::GetColorIdByLowerName("red"), 0);
    EXPECT_EQ(Annotations::GetColorIdByLowerName("Red"), -1);

    EXPECT_EQ(CountingPointManager::GetColorByID(0), glm::ivec3(240, 0, 15));
    EXPECT_EQ(CountingPointManager::GetColorByID(6), glm::ivec3(139, 0, 139));
    // The eraser and an invalid id both give black, so the colour alone cannot tell them apart.
    EXPECT_EQ(CountingPointManager::GetColorByID(7), glm::ivec3(0));
    EXPECT_EQ(CountingPointManager::GetColorByID(-1), glm::ivec3(0));
}

// The colour picker's items: names in id order, each with its swatch (not
// its scene colour), the eraser grey.
TEST(AnnotationColorsTest, ToolMenuSwatchesFollowTheNames)
{
    const std::vector<std::string> names = Annotations::GetToolColorNames();
    const std::vector<glm::vec4> colors = Annotations::GetToolColors();
    // The sizes are asserted first because the loop below indexes both vectors up to 7.
    ASSERT_EQ(names.size(), 8u);
    ASSERT_EQ(colors.size(), 8u);
    const int swatches[8][3] = {{200, 10, 10}, {215, 120, 60}, {200, 200, 10}, {40, 160, 40},
                                {0, 150, 200}, {30, 30, 150},  {140, 80, 215}, {130, 130, 130}};
    for (int32_t id = 0; id < 8; ++id) {
        SCOPED_TRACE(id);
        EXPECT_EQ(names[static_cast<size_t>(id)], CountingPointManager::GetColorNameByID(id));
        // The menu colours are scaled to 0 to 1, unlike the palette's float forms, and are
        // compared without a tolerance.
        const glm::vec4 expected(swatches[id][0] / 255.0f, swatches[id][1] / 255.0f, swatches[id][2] / 255.0f, 1.0f);
        EXPECT_EQ(colors[static_cast<size_t>(id)], expected);
    }
}

TEST(AnnotationColorsTest, OnionColoursFallBackToUnknown)
{
    EXPECT_EQ(GetOnionColorByName("Cyan"), 4);
    EXPECT_EQ(GetOnionColorByName("Eraser"), 7);
    // Id 8 stands for a name or colour that matches nothing, where the lookups of the other
    // classes return -1.
    EXPECT_EQ(GetOnionColorByName("Unknown"), 8);
    EXPECT_EQ(GetOnionColorByName("cyan"), 8);
    EXPECT_EQ(GetOnionColorByValue(glm::ivec3(255, 127, 0)), 1);
    // Colour values must match a listed one; this one does not, so it gives 8.
    EXPECT_EQ(GetOnionColorByValue(glm::ivec3(10, 250, 255)), 8);
    EXPECT_EQ(GetOnionColorByValue(glm::ivec3(240, 0, 15)), 0);
    // A menu swatch is not a scene colour.
    EXPECT_EQ(GetOnionColorByValue(glm::ivec3(200, 10, 10)), 8);
    EXPECT_EQ(GetOnionColorName(8), "Unknown");
    // Only 8 itself is called "Unknown"; ids outside 0 to 8 have an empty name.
    EXPECT_EQ(GetOnionColorName(9), "");
    EXPECT_EQ(GetOnionColorName(-1), "");
    EXPECT_EQ(GetOnionColorValue(2), glm::ivec3(255, 240, 15));
    EXPECT_EQ(GetOnionColorValue(7), glm::ivec3(0));
    EXPECT_FLOAT_EQ(GetOnionPointRadius(), 0.003f);
}

} // namespace
