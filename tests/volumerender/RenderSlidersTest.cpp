// Render sliders: parsing from scheme-file elements, the effective values,
// the upload into a program, the per-channel intensity memory and the
// native thresholds.
#include "support/GLContextFixture.h"

#include "volumerender/RenderSliders.h"

#include "render/GL.h"
#include "render/Shader.h"

#include <glm/gtc/type_ptr.hpp>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <cmath>
#include <optional>
#include <string>

using LumivoxTest::GLTest;

namespace {

// Parses `parameters` (a list of "parameter" elements) into sliders.
RenderSliders SlidersFrom(const std::string& parameters, const glm::vec4& saved = glm::vec4(0.0f))
{
    // Returns the sliders by value, so nothing here keeps the XML document alive after the call;
    // whatever the sliders need must be read out while AddParameter runs.
    pugi::xml_document document;
    // load_string wants a document with an element at its root, and the loop below walks the
    // children of that first element, so the bare parameter list gets a render element around it.
    const std::string text = "<render>" + parameters + "</render>";
    // EXPECT rather than ASSERT: a gtest ASSERT returns without a value and cannot be used in a
    // function that returns something.
    EXPECT_TRUE(document.load_string(text.c_str())) << text;
    // The second argument of SlidersFrom becomes the starting per-channel intensity memory; it is
    // zero for all four channels unless the caller gives another.
    RenderSliders sliders(saved);
    for (pugi::xml_node element : document.first_child().children("parameter"))
        sliders.AddParameter(element);
    return sliders;
}

// Parses one element straight into a record, without a RenderSliders around it. T decides the
// value type here, so the element's type attribute can be left out, as several callers do.
template <typename T>
SliderParameter<T> Parsed(const std::string& element)
{
    pugi::xml_document document;
    EXPECT_TRUE(document.load_string(element.c_str())) << element;
    SliderParameter<T> parameter;
    parameter.Parse(document.first_child());
    return parameter;
}

// Fills a record by hand, bypassing Parse. The value is therefore the raw slider position: for a
// log-scale slider the caller passes the logarithm itself, not the linear default a scheme file
// would hold.
FloatSliderParameter Float(float value, float min, float max, bool logScale, bool unit)
{
    FloatSliderParameter p;
    p.value = value;
    p.min = min;
    p.max = max;
    p.logScale = logScale;
    p.unit = unit;
    return p;
}

// Every slider the threshold functions read, with effective values as given.
std::string ThresholdSliders(const std::string& threshold, const std::string& window, const std::string& intensity,
                             const std::string& contrast)
{
    // No element sets logScale, so raw and effective values are the same. Contrast and Intensity
    // occur twice with different types, which works because lookups go by type and name. The RGBA
    // vectors are fixed: x is left wide open, y narrows the threshold to 0.3 to 0.8, z starts the
    // window at 0.5, and w has its high (0.05) below its low (0.1).
    return R"(<parameter type="float" name="Contrast" default=")" + contrast + R"("/>
              <parameter type="vec4" name="Contrast" default="1 1 1 1"/>
              <parameter type="vec2" name="Threshold" default=")" + threshold + R"("/>
              <parameter type="vec2" name="Window" default=")" + window + R"("/>
              <parameter type="float" name="Intensity" default=")" + intensity + R"("/>
              <parameter type="vec3" name="Intensity" default="1 1 1"/>
              <parameter type="float" name="Intensity  Ch. 4" default="1"/>
              <parameter type="vec4" name="RGBA Threshold Low" default="0 0.3 0 0.1"/>
              <parameter type="vec4" name="RGBA Threshold High" default="1 0.8 1 0.05"/>
              <parameter type="vec4" name="RGBA Window Low" default="0 0 0.5 0"/>
              <parameter type="vec4" name="RGBA Window High" default="1 1 1 1"/>)";
}

// The intensity floors expected below are built from this number: k itself with neutral sliders,
// its square root with a contrast of 2, then scaled by the width of the window and shifted by its
// start.
constexpr float k = 1.0f / 65535.0f;

} // namespace

// Covers the conversion from attributes to a record: flags accept several spellings of true, and a
// default given in linear terms is turned into the raw position according to logScale and unit.
TEST(RenderSliders, ParseReadsTheElement)
{
    // The flags are spelled differently on purpose: "Yes" and "1.0" must read as true and "no" as
    // false. The unit attribute is absent and must read as false.
    const auto linear = Parsed<float>(R"(<parameter type="float" name="Stride" uniform="u_stride"
        min="0.5" max="4" default="1.5" double="Yes" multiChannel="1.0" logScale="no"/>)");
    EXPECT_EQ(linear.name, "Stride");
    EXPECT_EQ(linear.uniform, "u_stride");
    EXPECT_EQ(linear.min, 0.5f);
    EXPECT_EQ(linear.max, 4.0f);
    EXPECT_EQ(linear.value, 1.5f);
    EXPECT_TRUE(linear.isDouble);
    EXPECT_TRUE(linear.multiChannel);
    EXPECT_FALSE(linear.logScale);
    EXPECT_FALSE(linear.unit);
    // Parsing never marks a slider as present in a program; that is left to
    // SetParametersStatusIfName.
    EXPECT_FALSE(linear.status);

    // The default is linear; min and max are in the slider's own domain.
    const auto logScale = Parsed<float>(R"(<parameter logScale="true" min="0" max="2" default="1"/>)");
    // The raw value is ln(1) = 0, while max stays 2 as written. Converting min and max as well
    // would shift the range of every log-scale slider.
    EXPECT_FLOAT_EQ(logScale.value, 0.0f);
    EXPECT_EQ(logScale.max, 2.0f);
    // With unit the raw value is ln(1 + default), here ln(2) or about 0.693, so a default of 0
    // lands on raw 0 instead of minus infinity.
    const auto unit = Parsed<float>(R"(<parameter logScale="true" unit="t" min="0" max="2" default="1"/>)");
    EXPECT_FLOAT_EQ(unit.value, std::log(2.0f));

    // The max attribute has a leading blank, a run of blanks and a fourth word: blanks are skipped
    // and the surplus 9 is dropped.
    const auto vec = Parsed<glm::vec3>(R"(<parameter min="0 -1 2" max=" 1   2 3 9" default="0.5"/>)");
    EXPECT_EQ(vec.min, glm::vec3(0.0f, -1.0f, 2.0f));
    EXPECT_EQ(vec.max, glm::vec3(1.0f, 2.0f, 3.0f));
    // Words the value does not have read as 0.
    EXPECT_EQ(vec.value, glm::vec3(0.5f, 0.0f, 0.0f));

    // The logarithm is taken for each component separately: ln(1) = 0 and ln(2.5), about 0.916.
    const auto logVec = Parsed<glm::vec2>(R"(<parameter logScale="1" min="0 0" max="1 1" default="1 2.5"/>)");
    EXPECT_FLOAT_EQ(logVec.value.x, 0.0f);
    EXPECT_FLOAT_EQ(logVec.value.y, std::log(2.5f));
}

// Two sliders of one type may share a name; both are kept, and only the lookup prefers the first.
TEST(RenderSliders, AddParameterKeepsFileOrderPerType)
{
    RenderSliders sliders = SlidersFrom(R"(
        <parameter type="float" name="A" uniform="u_a" default="1"/>
        <parameter type="vec2" name="A" uniform="u_a2" default="1 2"/>
        <parameter type="Float" name="ignored"/>
        <parameter type="vec5" name="ignored"/>
        <parameter type="float" name="B" uniform="u_b" default="2"/>
        <parameter type="float" name="A" uniform="u_second_a" default="3"/>
        <parameter type="vec4" name="C" uniform="u_c" default="1 2 3 4"/>)");
    // Three floats remain: A, B and the second A. "Float" fails because type names are
    // case-sensitive, and a rejected element takes no slot, which is why B sits at index 1.
    ASSERT_EQ(sliders.GetFloatVect()->size(), 3u);
    EXPECT_EQ((*sliders.GetFloatVect())[1].name, "B");
    EXPECT_EQ(sliders.GetVect2()->size(), 1u);
    EXPECT_TRUE(sliders.GetVect3()->empty());
    EXPECT_EQ(sliders.GetVect4()->size(), 1u);

    // Lookups are per type and find the first record of the name.
    ASSERT_NE(sliders.FindFloatParameter("A"), nullptr);
    EXPECT_EQ(sliders.FindFloatParameter("A")->uniform, "u_a");
    EXPECT_EQ(sliders.FindVec2Parameter("A")->uniform, "u_a2");
    EXPECT_EQ(sliders.FindVec3Parameter("A"), nullptr);
    EXPECT_EQ(sliders.FindFloatParameter("ignored"), nullptr);
    // Slider names are compared with case as well, so "a" does not find "A".
    EXPECT_EQ(sliders.FindFloatParameter("a"), nullptr);
}

// Goes from raw position to effective value. Linear sliders return the raw value, log-scale ones
// e^value, and log-scale ones with unit return (e^value - 1) / (e^max - 1), capped at e^max.
TEST(RenderSliders, EffectiveValues)
{
    // Expected result of the capped case: raw 0.5 with max 0.1 gives 0.649 / 0.105, about 6.17,
    // which is above e^0.1, about 1.105, so the cap is returned.
    const float e01 = std::exp(0.1f);
    struct Case {
        const char* name;
        FloatSliderParameter parameter;
        float expected;
    };
    // For the case in range, raw ln(1.5) and max ln(2) give (1.5 - 1) / (2 - 1) = 0.5. Unit
    // without logScale must change nothing.
    const Case cases[] = {
        {"linear", Float(0.25f, 0.0f, 1.0f, false, false), 0.25f},
        {"linear ignores unit", Float(0.25f, 0.0f, 1.0f, false, true), 0.25f},
        {"log scale at 0", Float(0.0f, -1.0f, 1.0f, true, false), 1.0f},
        {"log scale at ln 3", Float(std::log(3.0f), -1.0f, 2.0f, true, false), 3.0f},
        {"unit in range", Float(std::log(1.5f), 0.0f, std::log(2.0f), true, true), 0.5f},
        {"unit at its minimum", Float(0.0f, 0.0f, std::log(2.0f), true, true), 0.0f},
        {"unit capped at e^max", Float(0.5f, 0.0f, 0.1f, true, true), e01},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.parameter.GetValue(), c.expected, 1e-5f) << c.name;

    // Only value and logScale are set, because without unit the range plays no part; each
    // component is exponentiated on its own.
    Vec3SliderParameter vec;
    vec.value = glm::vec3(0.0f, std::log(2.0f), 1.0f);
    vec.logScale = true;
    const glm::vec3 effective = vec.GetValue();
    EXPECT_NEAR(effective.x, 1.0f, 1e-6f);
    EXPECT_NEAR(effective.y, 2.0f, 1e-6f);
    EXPECT_NEAR(effective.z, std::exp(1.0f), 1e-6f);
}

// A slider is marked when both its uniform name and the GL type of its value match. Marks add up
// over calls until ResetParametersStatus clears them.
TEST(RenderSliders, StatusFollowsUniformNameAndType)
{
    RenderSliders sliders = SlidersFrom(R"(
        <parameter type="float" name="A" uniform="u_x"/>
        <parameter type="float" name="B" uniform="u_x"/>
        <parameter type="vec2" name="C" uniform="u_x"/>
        <parameter type="vec4" name="D" uniform="u_y"/>)");
    // A and B share the uniform and are both marked. C names the same uniform but is a vec2, so a
    // float uniform leaves it unmarked.
    sliders.SetParametersStatusIfName("u_x", GL_FLOAT);
    // The name matches D, but neither a vec3 nor an int fits a vec4 slider; only the GL_FLOAT_VEC4
    // call further down may mark it.
    sliders.SetParametersStatusIfName("u_y", GL_FLOAT_VEC3);
    sliders.SetParametersStatusIfName("u_y", GL_INT);
    EXPECT_TRUE(sliders.FindFloatParameter("A")->status);
    EXPECT_TRUE(sliders.FindFloatParameter("B")->status);
    EXPECT_FALSE(sliders.FindVec2Parameter("C")->status);
    EXPECT_FALSE(sliders.FindVec4Parameter("D")->status);
    sliders.SetParametersStatusIfName("u_y", GL_FLOAT_VEC4);
    EXPECT_TRUE(sliders.FindVec4Parameter("D")->status);

    sliders.ResetParametersStatus();
    EXPECT_FALSE(sliders.FindFloatParameter("A")->status);
    EXPECT_FALSE(sliders.FindVec4Parameter("D")->status);
}

// SaveSliderValue copies a channel's raw intensity into one of four memory slots;
// ToggleIntensityByChannel writes either the off value or that slot back into the slider. Which
// slider belongs to a channel depends on the channel number and, for channel 0, on the COLORRGB
// flag.
TEST(RenderSliders, ChannelIntensityMemory)
{
    const std::string intensities = R"(
        <parameter type="float" name="Intensity" default="0.5"/>
        <parameter type="vec3" name="Intensity" default="1 2 3"/>
        <parameter type="float" name="Intensity  Ch. 4" default="4"/>)";
    struct Case {
        const char* name;
        int channel;
        bool colorRGB;
        glm::vec4 saved;
    };
    const Case cases[] = {
        {"channel 0, COLORRGB off: the float", 0, false, {0.5f, 0, 0, 0}},
        {"channel 0, COLORRGB on: the vec3", 0, true, {1, 0, 0, 0}},
        {"channel 1", 1, false, {0, 2, 0, 0}},
        {"channel 2", 2, true, {0, 0, 3, 0}},
        {"channel 3: Ch. 4", 3, false, {0, 0, 0, 4}},
        {"channel 7: nothing", 7, false, {0, 0, 0, 0}},
        {"channel -1: nothing", -1, true, {0, 0, 0, 0}},
    };
    // Fresh sliders for each case, so the comparison of all four slots also proves that saving one
    // channel leaves the other three at zero.
    for (const Case& c : cases) {
        RenderSliders sliders = SlidersFrom(intensities);
        sliders.SaveSliderValue(c.channel, c.colorRGB);
        EXPECT_EQ(sliders.GetSliderValues(), c.saved) << c.name;
    }

    // Save first, then switch off: the off value overwrites the slider, and the 2 can come back
    // only from the memory slot. The other two components must stay untouched throughout.
    RenderSliders sliders = SlidersFrom(intensities);
    sliders.SaveSliderValue(1, false);
    EXPECT_TRUE(sliders.ToggleIntensityByChannel(1, false, false));
    EXPECT_EQ(sliders.FindVec3Parameter("Intensity")->value, glm::vec3(1, -19, 3));
    EXPECT_TRUE(sliders.ToggleIntensityByChannel(1, true, false));
    EXPECT_EQ(sliders.FindVec3Parameter("Intensity")->value, glm::vec3(1, 2, 3));

    // Never saved: the render's starting memory comes back.
    EXPECT_TRUE(sliders.ToggleIntensityByChannel(3, true, false));
    // The slider held 4, but channel 3 was never saved, so switching it on replaces the 4 with the
    // memory's initial 0.
    EXPECT_EQ(sliders.FindFloatParameter("Intensity  Ch. 4")->value, 0.0f);
    // With a memory that starts at the off value, switching on a channel that was never saved
    // leaves it off, at -19.
    RenderSliders fromFile = SlidersFrom(intensities, glm::vec4(RenderSliders::kChannelOff));
    fromFile.ToggleIntensityByChannel(0, true, false);
    EXPECT_EQ(fromFile.FindFloatParameter("Intensity")->value, -19.0f);

    // Outside 0 to 3 nothing changes, and the caller is told.
    EXPECT_FALSE(sliders.ToggleIntensityByChannel(4, false, false));
    EXPECT_FALSE(sliders.ToggleIntensityByChannel(-1, false, false));
    EXPECT_EQ(sliders.FindFloatParameter("Intensity  Ch. 4")->value, 0.0f);

    // A missing slider is left alone; the channel is still valid.
    RenderSliders none;
    // The return value reports whether the channel number is valid, not whether a slider was
    // found.
    EXPECT_TRUE(none.ToggleIntensityByChannel(2, false, true));
    none.SaveSliderValue(2, true);
    EXPECT_EQ(none.GetSliderValues(), glm::vec4(0.0f));

    // Setting the memory directly obeys the same 0 to 3 bounds; the two calls outside them are
    // dropped without writing.
    none.SetSliderValue(3, 7.0f);
    none.SetSliderValue(4, 9.0f);
    none.SetSliderValue(-1, 9.0f);
    EXPECT_EQ(none.GetSliderValues(), glm::vec4(0, 0, 0, 7));
}

// The lower bound is the larger of the threshold and an intensity floor derived from window,
// intensity and contrast; with the per-channel flag, the channel's own RGBA sliders narrow the
// range further.
TEST(RenderSliders, NativeThreshold)
{
    RenderSliders sliders = SlidersFrom(ThresholdSliders("0.2 0.9", "0 1", "1", "1"));
    // The floor is only k here, far below 0.2, so the threshold slider passes through unchanged.
    EXPECT_EQ(sliders.GetNativeThreshold(0, false), glm::vec2(0.2f, 0.9f));

    // The intensity floor wins when it lies above the threshold.
    RenderSliders dim = SlidersFrom(ThresholdSliders("0 0.9", "0.1 0.6", "1", "2"));
    // Contrast 2 turns k into its square root, about 0.0039; the window from 0.1 to 0.6 scales
    // that by 0.5 and adds 0.1, giving about 0.102. This beats the threshold of 0. The window's
    // upper end does not lower the result's 0.9.
    const glm::vec2 t = dim.GetNativeThreshold(0, false);
    EXPECT_NEAR(t.x, std::sqrt(k) * 0.5f + 0.1f, 1e-6f);
    EXPECT_EQ(t.y, 0.9f);

    // Per channel: channel 1 is narrowed to (0.3, 0.8); channel 2's window
    // starts at 0.5; channel 3's upper threshold falls below the lower one.
    EXPECT_EQ(sliders.GetNativeThreshold(1, true), glm::vec2(0.3f, 0.8f));
    // The window is 0.5 wide and starts at 0.5, so the floor is 0.5 + k * 0.5, which lies above
    // the threshold of 0.2.
    EXPECT_NEAR(sliders.GetNativeThreshold(2, true).x, 0.5f + k * 0.5f, 1e-6f);
    // The range would run from max(0.2, 0.1) = 0.2 to min(0.9, 0.05) = 0.05. The lower bound is
    // pulled down to the upper one, so the result never has lower above upper.
    EXPECT_EQ(sliders.GetNativeThreshold(3, true), glm::vec2(0.05f, 0.05f));
}

// One channel uses the shared sliders alone and repeats the pair in all four components. Two or
// more fill one component per channel, and the components beyond the count stay zero.
TEST(RenderSliders, NativeThresholdsPerChannelCount)
{
    RenderSliders sliders = SlidersFrom(ThresholdSliders("0.2 0.9", "0 1", "1", "1"));
    struct Case {
        int count;
        glm::vec4 lower, upper;
    };
    // Counts above four behave like four, and zero or negative counts give zero vectors.
    const Case cases[] = {
        {1, glm::vec4(0.2f), glm::vec4(0.9f)},
        {2, {0.2f, 0.3f, 0, 0}, {0.9f, 0.8f, 0, 0}},
        {4, {0.2f, 0.3f, 0.5f + k * 0.5f, 0.05f}, {0.9f, 0.8f, 0.9f, 0.05f}},
        {9, {0.2f, 0.3f, 0.5f + k * 0.5f, 0.05f}, {0.9f, 0.8f, 0.9f, 0.05f}},
        {0, glm::vec4(0.0f), glm::vec4(0.0f)},
        {-3, glm::vec4(0.0f), glm::vec4(0.0f)},
    };
    for (const Case& c : cases) {
        const auto [lower, upper] = sliders.GetNativeThresholds(c.count);
        // Checks all four components whatever the count, so that stale or repeated values in
        // unused channels show up.
        for (int i = 0; i < 4; ++i) {
            EXPECT_NEAR(lower[i], c.lower[i], 1e-6f) << "count " << c.count << ", channel " << i;
            EXPECT_NEAR(upper[i], c.upper[i], 1e-6f) << "count " << c.count << ", channel " << i;
        }
    }

    // Results are clamped to 0..1.
    RenderSliders wide = SlidersFrom(ThresholdSliders("-0.5 1.5", "0 1", "1", "1"));
    // The upper 1.5 is cut to 1. The lower bound comes out as k rather than 0, because the
    // intensity floor already lies above -0.5.
    const auto [lower, upper] = wide.GetNativeThresholds(1);
    EXPECT_EQ(lower, glm::vec4(k));
    EXPECT_EQ(upper, glm::vec4(1.0f));
}

TEST(RenderSliders, MissingSlidersReadAsNeutral)
{
    // Thresholds and windows (0, 1), intensities and contrasts 1.
    RenderSliders none;
    // A floor of k remains even without sliders, so the neutral lower bound is k and not 0.
    EXPECT_EQ(none.GetNativeThreshold(0, false), glm::vec2(k, 1.0f));
    EXPECT_EQ(none.GetNativeThreshold(2, true), glm::vec2(k, 1.0f));
    const auto [lower, upper] = none.GetNativeThresholds(4);
    EXPECT_EQ(lower, glm::vec4(k));
    EXPECT_EQ(upper, glm::vec4(1.0f));

    // A channel outside 0 to 3 has no per-channel sliders.
    RenderSliders sliders = SlidersFrom(ThresholdSliders("0.2 0.9", "0 1", "1", "1"));
    // The per-channel flag is set, yet a channel outside the range is treated as if only the
    // shared sliders existed.
    EXPECT_EQ(sliders.GetNativeThreshold(5, true), glm::vec2(0.2f, 0.9f));
    EXPECT_EQ(sliders.GetNativeThreshold(-1, true), glm::vec2(0.2f, 0.9f));
}

namespace {

// Nothing is drawn with this program; the vertex stage only has to link with the fragment shader
// below.
const char* const kVertex = R"(#version 330 core
in vec3 a_pos;
void main() { gl_Position = vec4(a_pos, 1.0); }
)";

// Each uniform contributes to the output, since a linker may remove an unused one, and its
// location would then be -1. The names and types are what the sliders are matched against.
const char* const kFragment = R"(#version 330 core
uniform float u_gain;
uniform vec2 u_range;
uniform vec3 u_tint;
uniform vec4 u_rgba;
out vec4 fragColor;
void main() { fragColor = u_rgba + vec4(u_tint, u_gain) + vec4(u_range, 0.0, 0.0); }
)";

// Apply relies on a record of the current program kept next to the GL state. The fixture resets
// that record around each test, so no test starts with a program name left by an earlier one.
class RenderSlidersGL : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        // With -1 the record matches no program, which forces the first Apply to make its program
        // current.
        SB::SetCurrentProgram(-1);
    }
    void TearDown() override
    {
        // GL may hand out a deleted program's name again. A record left behind could then match a
        // new program and make Apply skip binding it, so both the binding and the record are
        // cleared while the context still exists.
        glUseProgram(0);
        SB::SetCurrentProgram(-1);
        GLTest::TearDown();
    }
};

} // namespace

TEST_F(RenderSlidersGL, ApplyMakesTheProgramCurrentAndUploadsEffectiveValues)
{
    SB::Shader shader;
    ASSERT_EQ(shader.CompileAndLink("", "sliders", kVertex, kFragment, std::nullopt), 0);
    // Gain is parsed to ln(2) and must arrive as 2 again, which shows that effective values are
    // uploaded. Absent names a uniform the program does not have; the others must arrive
    // regardless.
    RenderSliders sliders = SlidersFrom(R"(
        <parameter type="float" name="Gain" uniform="u_gain" logScale="1" default="2"/>
        <parameter type="float" name="Absent" uniform="u_absent" default="5"/>
        <parameter type="vec2" name="Range" uniform="u_range" default="0.25 0.75"/>
        <parameter type="vec3" name="Tint" uniform="u_tint" default="0.1 0.2 0.3"/>
        <parameter type="vec4" name="RGBA" uniform="u_rgba" logScale="yes" unit="yes"
                   min="0 0 0 0" max="0.6931472 0.1 1 1" default="0.5 0.5 0 1"/>)");

    sliders.Apply(shader);
    const GLuint program = shader.GetProgram();
    GLint current = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(GLuint(current), program);
    // The record has to follow the real binding, since the next Apply decides by the record.
    EXPECT_EQ(SB::GetCurrentProgram(), int(program));

    float gain = 0;
    glGetUniformfv(program, shader.GetUniform("u_gain").location, &gain);
    EXPECT_NEAR(gain, 2.0f, 1e-5f);
    glm::vec2 range(0.0f);
    glGetUniformfv(program, shader.GetUniform("u_range").location, glm::value_ptr(range));
    EXPECT_EQ(range, glm::vec2(0.25f, 0.75f));
    glm::vec3 tint(0.0f);
    glGetUniformfv(program, shader.GetUniform("u_tint").location, glm::value_ptr(tint));
    EXPECT_EQ(tint, glm::vec3(0.1f, 0.2f, 0.3f));
    glm::vec4 rgba(0.0f);
    glGetUniformfv(program, shader.GetUniform("u_rgba").location, glm::value_ptr(rgba));
    // Raw ln(1 + d): (d) / (e^max - 1), capped at e^max for the second.
    EXPECT_NEAR(rgba.x, 0.5f, 1e-5f);
    // Raw ln(1.5) with max 0.1 gives 0.5 / 0.105, about 4.75, so the cap of about 1.105 applies.
    // The x component has max ln(2), giving 0.5 / (2 - 1).
    EXPECT_NEAR(rgba.y, std::exp(0.1f), 1e-5f);
    EXPECT_NEAR(rgba.z, 0.0f, 1e-6f);
    EXPECT_NEAR(rgba.w, 1.0f / (std::exp(1.0f) - 1.0f), 1e-5f);

    // Later changes reach the program on the next Apply.
    sliders.FindVec2Parameter("Range")->value = glm::vec2(0.5f, 1.0f);
    // The Find functions return a pointer to the live record, so the edit above needs no further
    // call than this upload.
    sliders.Apply(shader);
    glGetUniformfv(program, shader.GetUniform("u_range").location, glm::value_ptr(range));
    EXPECT_EQ(range, glm::vec2(0.5f, 1.0f));
}

// Pins down a precondition for callers: whoever binds a program without updating the record makes
// Apply upload to the wrong place.
TEST_F(RenderSlidersGL, ApplyTrustsTheCurrentProgramRecord)
{
    SB::Shader shader;
    ASSERT_EQ(shader.CompileAndLink("", "sliders", kVertex, kFragment, std::nullopt), 0);
    RenderSliders sliders = SlidersFrom(R"(<parameter type="float" name="Gain" uniform="u_gain" default="3"/>)");
    // The record already names the program: no glUseProgram, so the upload
    // goes to whatever is current (here: nothing, which GL refuses).
    SB::SetCurrentProgram(int(shader.GetProgram()));
    sliders.Apply(shader);
    GLint current = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);
    // Reading the error also clears it, so it does not linger in the context.
    EXPECT_EQ(glGetError(), GLenum(GL_INVALID_OPERATION));
}

TEST_F(RenderSlidersGL, ApplyLeavesAProgramThatDidNotLinkAlone)
{
    RenderSliders sliders = SlidersFrom(R"(<parameter type="float" name="Gain" uniform="u_gain" default="3"/>)");
    // Never compiled, so it has no program that could be made current.
    SB::Shader untouched;
    sliders.Apply(untouched);

    SB::Shader broken;
    const char* const badFragment = "#version 330 core\nout vec4 c;\nvoid main() { c = missing; }\n";
    // Output printed to stdout by the failing compile is captured and dropped, to keep it out of
    // the test report.
    testing::internal::CaptureStdout();
    broken.CompileAndLink("", "broken", kVertex, badFragment, std::nullopt);
    testing::internal::GetCapturedStdout();
    sliders.Apply(broken);

    // Both Apply calls must leave the record alone and raise no GL error, even though the slider
    // itself is a valid one.
    EXPECT_EQ(SB::GetCurrentProgram(), -1);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}
