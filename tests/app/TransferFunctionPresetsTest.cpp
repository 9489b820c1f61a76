// The transfer-function preset files: the written form byte for byte, the
// tolerant reading of hand-edited files and the safe replacement of the
// user's file.
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include "app/menus/TransferFunctionPresets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using LumivoxTest::LogCapture;
using LumivoxTest::ReadText;
using LumivoxTest::TempDir;
using Preset = TransferFunctionPresets::Preset;

namespace {

void WriteText(const SB::Path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

} // namespace

// Integral values without a fraction, others with 17 significant digits of
// the single-precision value, tabs, members and presets in byte order, and
// anchors in their stored (unsorted) order.
TEST(TransferFunctionPresetsTest, WritesTheStyledFormByteForByte)
{
    TransferFunctionPresets presets;
    presets.Set("warm", Preset{{{1.0f, glm::vec3(1.0f, 0.5f, 0.0f)}, {0.3f, glm::vec3(0.0f)}},
                               {{0.5f, 1.0f}, {0.3f, 0.0f}}});
    presets.Set("Bare", Preset{});
    const std::string expected = "{\n"
                                 "\t\"Bare\" : \n"
                                 "\t{\n"
                                 "\t\t\"colors\" : [],\n"
                                 "\t\t\"opacity\" : []\n"
                                 "\t},\n"
                                 "\t\"warm\" : \n"
                                 "\t{\n"
                                 "\t\t\"colors\" : \n"
                                 "\t\t[\n"
                                 "\t\t\t{\n"
                                 "\t\t\t\t\"color\" : [ 1, 0.5, 0 ],\n"
                                 "\t\t\t\t\"step\" : 1\n"
                                 "\t\t\t},\n"
                                 "\t\t\t{\n"
                                 "\t\t\t\t\"color\" : [ 0, 0, 0 ],\n"
                                 "\t\t\t\t\"step\" : 0.30000001192092896\n"
                                 "\t\t\t}\n"
                                 "\t\t],\n"
                                 "\t\t\"opacity\" : \n"
                                 "\t\t[\n"
                                 "\t\t\t{\n"
                                 "\t\t\t\t\"step\" : 0.5,\n"
                                 "\t\t\t\t\"value\" : 1\n"
                                 "\t\t\t},\n"
                                 "\t\t\t{\n"
                                 "\t\t\t\t\"step\" : 0.30000001192092896,\n"
                                 "\t\t\t\t\"value\" : 0\n"
                                 "\t\t\t}\n"
                                 "\t\t]\n"
                                 "\t}\n"
                                 "}\n";
    EXPECT_EQ(presets.ToText(), expected);

    // What was written reads back as it was stored.
    const Preset back = TransferFunctionPresets::FromText(expected).Get("warm");
    ASSERT_EQ(back.colors.size(), 2u);
    EXPECT_EQ(back.colors[1].first, 0.3f);
    EXPECT_EQ(back.colors[0].second, glm::vec3(1.0f, 0.5f, 0.0f));
    EXPECT_EQ(back.opacity, (std::vector<TransferFunction::OpacityAnchor>{{0.5f, 1.0f}, {0.3f, 0.0f}}));
}

// Hand-edited files: what cannot be read gives an empty table or skips the
// anchor; nothing escapes as a JSON type error.
TEST(TransferFunctionPresetsTest, ReadsHandEditedFilesTolerantly)
{
    struct Case {
        const char* name;
        const char* text;
        size_t presets;
        std::vector<TransferFunction::ColorAnchor> colors;
        std::vector<TransferFunction::OpacityAnchor> opacity;
    };
    const Case cases[] = {
        {"not JSON", "{ \"p\": ", 0, {}, {}},
        {"an array at the top", "[ { \"colors\": [] } ]", 0, {}, {}},
        {"a number at the top", "42", 0, {}, {}},
        {"steps as strings", R"({"p": {"opacity": [{"step": "0.5", "value": " 0.25"}, {"step": 1, "value": "1"}]}})", 1,
         {}, {{0.5f, 0.25f}, {1.0f, 1.0f}}},
        {"no opacity member", R"({"p": {"colors": [{"step": 0.2, "color": [0, 1, 0]}]}})", 1,
         {{0.2f, glm::vec3(0.0f, 1.0f, 0.0f)}}, {}},
        {"short, missing and non-numeric values are skipped",
         R"({"p": {"colors": [{"step": 0.1, "color": [1, 1]}, {"color": [1, 1, 1]}, {"step": 0.4, "color": [1, "x", 0]},
                              {"step": 0.6, "color": [0, 0, 1, 9]}],
                   "opacity": [{"step": "abc", "value": 1}, {"step": 0.5}, {"step": true, "value": 1},
                               {"step": null, "value": 1}, {"step": 0.7, "value": 0.2}]}})",
         1, {{0.6f, glm::vec3(0.0f, 0.0f, 1.0f)}}, {{0.7f, 0.2f}}},
        {"values beyond 0..1 are clamped", R"({"p": {"opacity": [{"step": -2, "value": 1.5}]}})", 1, {}, {{0.0f, 1.0f}}},
        {"a preset that is not an object", R"({"p": [1, 2], "q": {"colors": 3, "opacity": {"step": 1}}})", 2, {}, {}},
        {"comments are allowed", "// factory\n{\"p\": {\"opacity\": [{\"step\": 1, \"value\": 1}]}}", 1, {}, {{1.0f, 1.0f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TransferFunctionPresets presets = TransferFunctionPresets::FromText(c.text);
        EXPECT_EQ(presets.GetCount(), c.presets);
        const Preset preset = presets.Get("p");
        EXPECT_EQ(preset.colors, c.colors);
        EXPECT_EQ(preset.opacity, c.opacity);
    }
    // An absent preset has no anchors of either kind.
    const Preset none = TransferFunctionPresets::FromText(R"({"p": {}})").Get("missing");
    EXPECT_TRUE(none.colors.empty());
    EXPECT_TRUE(none.opacity.empty());
}

// Saving one preset rewrites the others as they were read, sorted and
// tab-indented even when the file was not.
TEST(TransferFunctionPresetsTest, SavingKeepsTheOtherPresetsAsRead)
{
    TransferFunctionPresets presets = TransferFunctionPresets::FromText(
        R"({"zeta": {"opacity": [{"step": "0.5", "value": 1}]}, "Alpha": {"colors": []}})");
    presets.Set("mid", Preset{{}, {{0.25f, 0.75f}}});
    EXPECT_EQ(presets.GetNames(), (std::vector<std::string>{"Alpha", "mid", "zeta"}));
    const std::string text = presets.ToText();
    EXPECT_NE(text.find("\t\"Alpha\" : \n\t{\n\t\t\"colors\" : []\n\t},"), std::string::npos) << text;
    EXPECT_NE(text.find("\"step\" : \"0.5\""), std::string::npos) << "kept as written";
}

TEST(TransferFunctionPresetsTest, SaveReplacesTheFileSafelyAndLogsAFailure)
{
    TempDir dir;
    const SB::Path file = dir.Path() / "transferFunctionPresets.json";
    WriteText(file, "old");
    TransferFunctionPresets presets;
    presets.Set("p", Preset{{}, {{1.0f, 1.0f}}});

    ASSERT_TRUE(presets.Save(file));
    EXPECT_EQ(ReadText(file), presets.ToText());
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "transferFunctionPresets.json.tmp"));
    EXPECT_FALSE(std::filesystem::exists(dir.Path() / "transferFunctionPresets.json.bak"));

    // The temporary file cannot be made: the old presets stay whole and the
    // failure is logged.
    std::filesystem::create_directory(dir.Path() / "transferFunctionPresets.json.tmp");
    const std::string saved = ReadText(file);
    presets.Set("q", Preset{});
    LogCapture log;
    EXPECT_FALSE(presets.Save(file));
    EXPECT_EQ(ReadText(file), saved);
    EXPECT_TRUE(log.Contains("transferFunctionPresets.json.tmp")) << log.Text();

    // A folder that does not exist.
    EXPECT_FALSE(presets.Save(dir.Path() / "missing" / "presets.json"));
}
