// The arithmetic of the statistics passes: the slider uniforms a pass
// measures with, the slider value of a histogram bin, the automatic window
// and the displayed histogram value.
#include "volumerender/StatisticsResults.h"

#include "volumerender/RenderSchemes.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cmath>
#include <string>
#include <vector>

using StatisticsResults::SliderUniforms;

namespace {

// A render holding the "parameter" elements of `parameters`, all linear.
RenderSchemes::Render RenderWith(const std::string& parameters)
{
    RenderSchemes::Render render("R", "f", "v", "");
    pugi::xml_document document;
    // The wrapper gives the sibling elements one root, which first_child() then returns; an empty
    // string leaves a root without children and so a render without parameters.
    const std::string text = "<render>" + parameters + "</render>";
    EXPECT_TRUE(document.load_string(text.c_str())) << text;
    for (pugi::xml_node element : document.first_child().children("parameter"))
        render.AddParameter(element);
    return render;
}

// Compares component by component, so that a failure names the one that is off, such as "window
// low[2]".
void ExpectVec4(const glm::vec4& actual, const glm::vec4& expected, const char* what)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(actual[i], expected[i], 1e-6f) << what << "[" << i << "]";
}

// Each slider comes as an overall value and as a per-channel one. Intensity and Contrast use one
// name for both and differ only in type, so a lookup has to match name and type. Intensity's vec3
// covers three channels; the fourth has a parameter of its own.
const char* const kAllSliders = R"(
    <parameter type="float" name="Intensity" default="2"/>
    <parameter type="vec3" name="Intensity" default="0.5 1 0.25"/>
    <parameter type="float" name="Intensity  Ch. 4" default="3"/>
    <parameter type="float" name="Contrast" default="1.5"/>
    <parameter type="vec4" name="Contrast" default="1 2 1 0.5"/>
    <parameter type="vec2" name="Threshold" default="0.2 0.9"/>
    <parameter type="vec4" name="RGBA Threshold Low" default="0 0.3 0 0.95"/>
    <parameter type="vec4" name="RGBA Threshold High" default="1 0.8 1 1"/>
    <parameter type="vec2" name="Window" default="0.1 0.7"/>
    <parameter type="vec4" name="RGBA Window Low" default="0 0.2 0.5 0"/>
    <parameter type="vec4" name="RGBA Window High" default="1 1 0.6 1"/>)";

} // namespace

TEST(StatisticsResults, SliderUniformsFollowTheRenderOrStayNeutral)
{
    RenderSchemes::Render render = RenderWith(kAllSliders);
    const SliderUniforms one = StatisticsResults::FromRender(render, false);
    // With false as the second argument only the overall sliders count. Intensity then goes into
    // the first component with zeros in the rest, while contrast, threshold and window are spread
    // over all four.
    ExpectVec4(one.intensity, {2, 0, 0, 0}, "one channel's intensity");
    ExpectVec4(one.contrast, glm::vec4(1.5f), "one channel's contrast");
    ExpectVec4(one.thresholdLow, glm::vec4(0.2f), "threshold low");
    ExpectVec4(one.thresholdHigh, glm::vec4(0.9f), "threshold high");
    ExpectVec4(one.windowLow, glm::vec4(0.1f), "window low");
    ExpectVec4(one.windowHigh, glm::vec4(0.7f), "window high");

    const SliderUniforms all = StatisticsResults::FromRender(render, true);
    // The overall intensity 2 multiplies the channel values 0.5, 1 and 0.25, and the fourth
    // channel's own 3 gives 2 * 3 = 6.
    ExpectVec4(all.intensity, {1, 2, 0.5f, 6}, "per-channel intensity");
    ExpectVec4(all.contrast, {1.5f, 3, 1.5f, 0.75f}, "per-channel contrast");
    // Channel 3: low 0.95 above its high 0.9 ends at the high.
    ExpectVec4(all.thresholdLow, {0.2f, 0.3f, 0.2f, 0.9f}, "per-channel threshold low");
    // The smaller of the two highs wins: channel 1 takes its own 0.8, the others the overall 0.9.
    ExpectVec4(all.thresholdHigh, {0.9f, 0.8f, 0.9f, 0.9f}, "per-channel threshold high");
    // The larger of the two lows wins, so a channel can only narrow the overall range: max(0.1,
    // 0.2) = 0.2 for channel 1 and max(0.1, 0.5) = 0.5 for channel 2.
    ExpectVec4(all.windowLow, {0.1f, 0.2f, 0.5f, 0.1f}, "per-channel window low");
    ExpectVec4(all.windowHigh, {0.7f, 0.7f, 0.6f, 0.7f}, "per-channel window high");

    // A render without any slider measures with the neutral values.
    RenderSchemes::Render bare = RenderWith("");
    for (bool perChannel : {false, true}) {
        const SliderUniforms u = StatisticsResults::FromRender(bare, perChannel);
        // The neutral intensity keeps the layout of its mode: 1 in every component per channel,
        // otherwise 1 in the first and 0 in the rest.
        ExpectVec4(u.intensity, perChannel ? glm::vec4(1.0f) : glm::vec4(1, 0, 0, 0), "neutral intensity");
        ExpectVec4(u.contrast, glm::vec4(1.0f), "neutral contrast");
        ExpectVec4(u.thresholdLow, glm::vec4(0.0f), "neutral threshold low");
        ExpectVec4(u.thresholdHigh, glm::vec4(1.0f), "neutral threshold high");
        ExpectVec4(u.windowLow, glm::vec4(0.0f), "neutral window low");
        ExpectVec4(u.windowHigh, glm::vec4(1.0f), "neutral window high");
    }
}

TEST(StatisticsResults, BinsMapOntoTheLogarithmicSliders)
{
    // The slider value is the logarithm of a blend from exp(-4) to 1 across the bins, so bin 0
    // gives -4 and bin 255 gives log(1) = 0. For bin 100, x is 0.392, the blend 0.403 and the
    // result about -0.908.
    EXPECT_NEAR(StatisticsResults::SliderValueOfBin(0), -4.0f, 1e-5f);
    EXPECT_NEAR(StatisticsResults::SliderValueOfBin(255), 0.0f, 1e-6f);
    const float x = 100.0f / 255.0f;
    EXPECT_NEAR(StatisticsResults::SliderValueOfBin(100), std::log((1.0f - x) * std::exp(-4.0f) + x), 1e-5f);

    // The three values fit log2(1 + 100 v) / log2(101): 0 and 1 stay where they are, and 0.01 is
    // lifted to 1 / 6.66, about 0.15.
    EXPECT_FLOAT_EQ(StatisticsResults::DisplayedHistogramValue(0.0f), 0.0f);
    EXPECT_FLOAT_EQ(StatisticsResults::DisplayedHistogramValue(1.0f), 1.0f);
    EXPECT_NEAR(StatisticsResults::DisplayedHistogramValue(0.01f), std::log2(2.0f) / std::log2(101.0f), 1e-6f);
}

TEST(StatisticsResults, AutoWindowClipsTheGivenShareAtEachEnd)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, float>> bins; // channel 1's fractions
        glm::vec2 fractions;
        glm::ivec2 expected;
    };
    // Bin 0 does not count towards the shares, and with nothing in the other bins the full range
    // results. The low end is one below the bin where the running sum passes its fraction. With 10
    // % at both ends the sum from below is 0.05 at bin 5 and 0.95 at bin 50, giving 49; from above
    // it is 0.05 at bin 250 and 0.95 at bin 50, giving 50.
    const Case cases[] = {
        {"every voxel in bin 0", {{0, 1.0f}}, {0.3f, 0.0f}, {0, 255}},
        {"an empty channel", {}, {0.3f, 0.0f}, {0, 255}},
        // Half the shown voxels lie in bin 10: 0.5 passes 0.3 there; the
        // top is the highest bin that holds any.
        {"30 % clipped low, the top non-empty bin high",
         {{0, 0.5f}, {10, 0.25f}, {40, 0.125f}, {200, 0.125f}},
         {0.3f, 0.0f},
         {9, 200}},
        {"10 % clipped at both ends", {{5, 0.05f}, {50, 0.9f}, {250, 0.05f}}, {0.1f, 0.1f}, {49, 50}},
        {"the low end reaching the top", {{255, 1.0f}}, {0.3f, 0.0f}, {254, 255}},
    };
    for (const Case& c : cases) {
        // Only the tested channel is filled, so a result computed from another channel would miss
        // the narrower windows expected.
        std::vector<glm::vec4> histogram(256, glm::vec4(0.0f));
        for (const auto& [bin, fraction] : c.bins)
            histogram[static_cast<size_t>(bin)][1] = fraction;
        if (c.bins.empty())
            histogram[0][1] = 0.0f;
        EXPECT_EQ(StatisticsResults::AutoWindowBins(histogram, 1, c.fractions), c.expected) << c.name;
    }
}

// The engine's automatic window shows masks, labels and data with a few
// bright voxels, which clipping 30 % at the bottom and nothing at the top
// made black or speckled.
TEST(StatisticsResults, AutomaticWindowShowsFewValuesWholeAndClipsOutliersAtBothEnds)
{
    struct Case {
        const char* name;
        std::vector<std::pair<int, float>> bins; // channel 2's fractions
        glm::ivec2 expected;
    };
    std::vector<std::pair<int, float>> outliers;
    // Two hundred bins of data below bin 210 and a trace of bright voxels at
    // the top.
    for (int bin = 10; bin < 210; ++bin)
        outliers.emplace_back(bin, 0.9999f / 200.0f);
    // The trace is far smaller than one data bin, 0.0001 against about 0.005, and brings the sum
    // to 1.
    outliers.emplace_back(255, 0.0001f);
    std::vector<std::pair<int, float>> labels{{0, 0.7f}};
    for (int label = 1; label <= 12; ++label)
        labels.emplace_back(label, 0.3f / 12.0f);
    // The mask and the labels keep their highest bins, 255 and 12, as the upper end although these
    // hold only 3 % and 2.5 % of the voxels. The outlier case drops the trace at 255 and ends at
    // the first and last data bins, 10 and 209.
    const Case cases[] = {
        {"a 0/255 mask, mostly empty", {{0, 0.97f}, {255, 0.03f}}, {0, 255}},
        {"labels 1 to 12 over an empty background", labels, {0, 12}},
        {"a few bright voxels saturate instead of darkening the rest", outliers, {10, 209}},
        {"every voxel in bin 0", {{0, 1.0f}}, {0, 255}},
    };
    for (const Case& c : cases) {
        std::vector<glm::vec4> histogram(256, glm::vec4(0.0f));
        for (const auto& [bin, fraction] : c.bins)
            histogram[static_cast<size_t>(bin)][2] = fraction;
        // The expected bins depend on kAutoWindowFractions, so changing that constant can move
        // them.
        EXPECT_EQ(StatisticsResults::AutomaticWindowBins(histogram, 2, StatisticsResults::kAutoWindowFractions),
                  c.expected)
            << c.name;
    }
}
