// The sliders of one render: the float, vec2, vec3 and vec4 parameters that
// the render-scheme file defines, each feeding one GLSL uniform.
//
// A parameter keeps its raw value (the slider position, in the logarithmic
// domain for a log-scale slider) and derives the effective value that the
// shader receives. RenderSliders holds a render's four parameter lists in
// file order, the per-channel intensity memory with which a channel is
// switched off and back on, and computes the native thresholds: the lowest
// and highest data values the sliders let through, per channel.
//
// Slider names the system relies on: the float "Intensity" (channel 0 while
// the render's "COLORRGB" option is off), the vec3 "Intensity" (channels 0 to
// 2), the float "Intensity  Ch. 4" (channel 3; two blanks), the float and
// vec4 "Contrast", the vec2 "Threshold" and "Window", and the vec4s
// "RGBA Threshold Low", "RGBA Threshold High", "RGBA Window Low" and
// "RGBA Window High". A slider missing from the render reads as its neutral
// value in the threshold functions (thresholds and windows 0 and 1,
// intensities and contrasts 1).
//
// Ownership: a render owns its RenderSliders by value; records are plain
// copyable values. Lookups return pointers into the lists, valid until a list
// changes size.
//
// Thread safety: none; application thread only. Apply needs the GL context.
#pragma once

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <string>
#include <utility>
#include <vector>

namespace pugi {
class xml_node;
}

namespace SB {
class Shader;
}

// One slider; T is float, glm::vec2, glm::vec3 or glm::vec4.
template <typename T>
struct SliderParameter {
    std::string name;    // every lookup goes by it
    std::string uniform; // the GLSL uniform receiving the effective value
    T value{};           // raw: the slider position (logarithmic when logScale)
    T min{};             // bounds as written in the file
    T max{};
    bool logScale = false; // the effective value goes through the exponential
    bool isDouble = false; // only the menus read it
    bool unit = false;     // with logScale: normalised between e^min and e^max
    bool multiChannel = false;
    // Whether the active program has this uniform with this record's type.
    bool status = false;

    // Fills the record from one "parameter" element of the scheme file.
    void Parse(const pugi::xml_node& element);
    // The value the shader receives.
    T GetValue() const;
};

using FloatSliderParameter = SliderParameter<float>;
using Vec2SliderParameter = SliderParameter<glm::vec2>;
using Vec3SliderParameter = SliderParameter<glm::vec3>;
using Vec4SliderParameter = SliderParameter<glm::vec4>;

extern template struct SliderParameter<float>;
extern template struct SliderParameter<glm::vec2>;
extern template struct SliderParameter<glm::vec3>;
extern template struct SliderParameter<glm::vec4>;

class RenderSliders {
public:
    // The raw value that switches a log-scale intensity dark (e^-19).
    static constexpr float kChannelOff = -19.0f;

    // The saved per-channel intensities start at (0, 0, 0, 0).
    RenderSliders() = default;
    explicit RenderSliders(const glm::vec4& savedIntensities) : m_sliderValues(savedIntensities) {}

    // Parses a "parameter" element of type "float", "vec2", "vec3" or "vec4"
    // (exactly) onto the end of its list; false, and nothing added, for any
    // other type.
    bool AddParameter(const pugi::xml_node& element);

    // The first record of that type whose name equals `name`; null if none.
    FloatSliderParameter* FindFloatParameter(const std::string& name);
    Vec2SliderParameter* FindVec2Parameter(const std::string& name);
    Vec3SliderParameter* FindVec3Parameter(const std::string& name);
    Vec4SliderParameter* FindVec4Parameter(const std::string& name);
    const FloatSliderParameter* FindFloatParameter(const std::string& name) const;
    const Vec2SliderParameter* FindVec2Parameter(const std::string& name) const;
    const Vec3SliderParameter* FindVec3Parameter(const std::string& name) const;
    const Vec4SliderParameter* FindVec4Parameter(const std::string& name) const;

    std::vector<FloatSliderParameter>* GetFloatVect() { return &m_floatParameters; }
    std::vector<Vec2SliderParameter>* GetVect2() { return &m_vec2Parameters; }
    std::vector<Vec3SliderParameter>* GetVect3() { return &m_vec3Parameters; }
    std::vector<Vec4SliderParameter>* GetVect4() { return &m_vec4Parameters; }
    const std::vector<FloatSliderParameter>& GetFloatVect() const { return m_floatParameters; }
    const std::vector<Vec2SliderParameter>& GetVect2() const { return m_vec2Parameters; }
    const std::vector<Vec3SliderParameter>& GetVect3() const { return m_vec3Parameters; }
    const std::vector<Vec4SliderParameter>& GetVect4() const { return m_vec4Parameters; }

    // Makes `program` current (only when the process-wide current-program
    // record names another) and uploads every parameter whose uniform the
    // program has: floats, then vec2, vec3 and vec4, each in list order. A
    // program that was never loaded or did not link gets nothing: no
    // glUseProgram, no uploads.
    void Apply(const SB::Shader& program) const;

    // Sets `status` on every parameter of the GL type (GL_FLOAT,
    // GL_FLOAT_VEC2/3/4) whose uniform is `uniform`; other types change
    // nothing.
    void SetParametersStatusIfName(const char* uniform, unsigned glType);
    void ResetParametersStatus();

    glm::vec4 GetSliderValues() const { return m_sliderValues; }
    // Index 0 to 3; any other index changes nothing.
    void SetSliderValue(int index, float value);
    // Stores the channel's current raw intensity in its slot. `colorRGB`
    // tells whether the render's "COLORRGB" option is on. Channels outside
    // 0 to 3 and missing sliders change nothing.
    void SaveSliderValue(int channel, bool colorRGB);
    // Sets the channel's raw intensity to its saved value (on) or to
    // kChannelOff (off); a missing slider is left alone. False, with nothing
    // changed, for a channel outside 0 to 3. The render adds the sharing of
    // the change and the recomputed analysis.
    bool ToggleIntensityByChannel(int channel, bool on, bool colorRGB);

    // (low, high) of the channel; with perChannel the "RGBA ..." sliders and
    // the channel's intensity narrow the result. A channel outside 0 to 3
    // has no per-channel sliders: they read as neutral.
    glm::vec2 GetNativeThreshold(int channel, bool perChannel) const;
    // (lower, upper) per channel for `channelCount` channels (1 to 4);
    // channels at or beyond the count are 0, every component is clamped to
    // 0..1. A count of 0 or less gives zeros.
    std::pair<glm::vec4, glm::vec4> GetNativeThresholds(int channelCount) const;

private:
    std::vector<FloatSliderParameter> m_floatParameters;
    std::vector<Vec2SliderParameter> m_vec2Parameters;
    std::vector<Vec3SliderParameter> m_vec3Parameters;
    std::vector<Vec4SliderParameter> m_vec4Parameters;
    // Saved raw intensity per channel.
    glm::vec4 m_sliderValues{0.0f};
};
