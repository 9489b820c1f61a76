#include "annotations/AnnotationColors.h"
#include "annotations/AnnotationPalette.h"
#include "annotations/CountingPointManager.h"
#include "annotations/PointTraceManager.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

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
        EXPECT_EQ(GetPaletteColor(row.index), glm::vec3(row.rgb));
        EXPECT_EQ(GetPaletteColorRGBA(row.index), glm::vec4(glm::vec3(row.rgb), 255.0f));
    }
}

TEST(AnnotationPaletteTest, HexTextIsLowerCaseRgbThenOpaqueAlpha)
{
    EXPECT_EQ(GetPaletteColorHex(0), "ffffffff");
    EXPECT_EQ(GetPaletteColorHex(1), "ff00b6ff");
    EXPECT_EQ(GetPaletteColorHex(2), "009fffff");
    EXPECT_EQ(GetPaletteColorHex(65), "000114ff");
}

TEST(AnnotationPaletteTest, NeighbouringEntriesDiffer)
{
    for (int32_t i = 0; i < Annotations::kPaletteSize; ++i)
        EXPECT_NE(GetPaletteColorInt(i), GetPaletteColorInt(i + 1)) << i;
}

TEST(AnnotationColorsTest, ToolColourNamesAndIds)
{
    const char* names[] = {"Red", "Orange", "Yellow", "Green", "Cyan", "Blue", "Violet", "Eraser"};
    for (int32_t id = 0; id < 8; ++id) {
        EXPECT_STREQ(CountingPointManager::GetColorNameByID(id), names[id]);
        EXPECT_EQ(Annotations::GetColorIdByName(names[id]), id);
        EXPECT_EQ(PointTraceManager::GetIDNameByColor(names[id]), id);
    }
    for (int32_t id : {8, 9, -1, INT_MIN})
        EXPECT_STREQ(CountingPointManager::GetColorNameByID(id), "Error") << id;
    // Names compare exactly.
    for (const char* name : {"red", "RED", " Red", "", "Unknown"})
        EXPECT_EQ(PointTraceManager::GetIDNameByColor(name), -1) << name;
    EXPECT_EQ(Annotations::GetColorIdByLowerName("violet"), 6);

    EXPECT_EQ(CountingPointManager::GetColorByID(0), glm::ivec3(240, 0, 15));
    EXPECT_EQ(CountingPointManager::GetColorByID(6), glm::ivec3(139, 0, 139));
    EXPECT_EQ(CountingPointManager::GetColorByID(7), glm::ivec3(0));
    EXPECT_EQ(CountingPointManager::GetColorByID(-1), glm::ivec3(0));
}

TEST(AnnotationColorsTest, OnionColoursFallBackToUnknown)
{
    EXPECT_EQ(GetOnionColorByName("Cyan"), 4);
    EXPECT_EQ(GetOnionColorByName("Eraser"), 7);
    EXPECT_EQ(GetOnionColorByName("Unknown"), 8);
    EXPECT_EQ(GetOnionColorByName("cyan"), 8);
    EXPECT_EQ(GetOnionColorByValue(glm::ivec3(255, 127, 0)), 1);
    EXPECT_EQ(GetOnionColorByValue(glm::ivec3(10, 250, 255)), 8);
    EXPECT_EQ(GetOnionColorName(8), "Unknown");
    EXPECT_EQ(GetOnionColorName(9), "");
    EXPECT_EQ(GetOnionColorName(-1), "");
    EXPECT_EQ(GetOnionColorValue(2), glm::ivec3(255, 240, 15));
    EXPECT_EQ(GetOnionColorValue(7), glm::ivec3(0));
    EXPECT_FLOAT_EQ(GetOnionPointRadius(), 0.003f);
}

} // namespace
