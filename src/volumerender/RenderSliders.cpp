/*
 * Turns the slider elements of a render scheme into typed values, uploads them as shader uniforms
 * and works out from them the range of data values that can show. AddParameter sorts an element
 * into one of four lists by its type. The stored value stays in the slider's own domain, a
 * logarithm for logScale sliders, and GetValue converts it both for the upload in Apply and for
 * the threshold functions. Separately, four remembered intensities let a channel that was switched
 * off get its value back, provided it was stored beforehand.
 */
#include "volumerender/RenderSliders.h"

#include "volumerender/SchemeAttributes.h"

#include "render/GL.h"
#include "render/Shader.h"

#include "foundation/Log.h"

#include <glm/common.hpp>
#include <glm/exponential.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// One step of the data range, 1/65535: the faintest value a channel shows.
constexpr float kDataStep = 1.0f / 65535.0f;

// Ties each slider type to its number of floats, its GL type constant and its upload call. The
// general template has no body, so using a type without a specialisation fails to compile.
template <typename T>
struct Components;

template <>
struct Components<float> {
    static constexpr int kCount = 1;
    // SetParametersStatusIfName compares this constant with the type of a shader uniform to find
    // the right list.
    static constexpr unsigned kGLType = GL_FLOAT;
    static float* Of(float& v) { return &v; }
    static void Upload(int location, const float& v) { glUniform1fv(location, 1, &v); }
};

template <>
struct Components<glm::vec2> {
    static constexpr int kCount = 2;
    static constexpr unsigned kGLType = GL_FLOAT_VEC2;
    // The components of a glm vector lie one after another, so ReadNumbers can fill kCount floats
    // through this pointer.
    static float* Of(glm::vec2& v) { return glm::value_ptr(v); }
    static void Upload(int location, const glm::vec2& v) { glUniform2fv(location, 1, glm::value_ptr(v)); }
};

template <>
struct Components<glm::vec3> {
    static constexpr int kCount = 3;
    static constexpr unsigned kGLType = GL_FLOAT_VEC3;
    static float* Of(glm::vec3& v) { return glm::value_ptr(v); }
    static void Upload(int location, const glm::vec3& v) { glUniform3fv(location, 1, glm::value_ptr(v)); }
};

template <>
struct Components<glm::vec4> {
    static constexpr int kCount = 4;
    static constexpr unsigned kGLType = GL_FLOAT_VEC4;
    static float* Of(glm::vec4& v) { return glm::value_ptr(v); }
    static void Upload(int location, const glm::vec4& v) { glUniform4fv(location, 1, glm::value_ptr(v)); }
};

template <typename T>
void ReadSliderValue(const pugi::xml_node& element, const char* attribute, T& out)
{
    SchemeAttributes::ReadNumbers(element, attribute, Components<T>::Of(out), Components<T>::kCount);
}

// A single number goes through ReadNumber, which returns it, so no pointer and count are needed as
// for the vectors.
template <>
void ReadSliderValue<float>(const pugi::xml_node& element, const char* attribute, float& out)
{
    out = SchemeAttributes::ReadNumber(element, attribute);
}

// The first record of that name wins. The pointer leads into the vector, and a later AddParameter
// to the same list may move the elements and leave it dangling.
template <typename Record>
Record* FindByName(std::vector<Record>& records, const std::string& name)
{
    for (Record& record : records)
        if (record.name == name)
            return &record;
    return nullptr;
}

template <typename Record>
const Record* FindByName(const std::vector<Record>& records, const std::string& name)
{
    for (const Record& record : records)
        if (record.name == name)
            return &record;
    return nullptr;
}

// glUniform calls act on the program in use, so Apply has to make this one current first. Sliders
// whose uniform has location -1 in this program are skipped.
template <typename Record>
void UploadAll(const SB::Shader& program, const std::vector<Record>& records)
{
    using T = decltype(Record::value);
    for (const Record& record : records) {
        const int location = program.GetUniform(record.uniform).location;
        if (location != -1)
            Components<T>::Upload(location, record.GetValue());
    }
}

// Marks all records on the uniform, since several sliders may share one. It only raises the flag;
// lowering it is left to ClearStatus.
template <typename Record>
void SetStatusIfName(std::vector<Record>& records, const char* uniform)
{
    for (Record& record : records)
        if (record.uniform == uniform)
            record.status = true;
}

template <typename Record>
void ClearStatus(std::vector<Record>& records)
{
    for (Record& record : records)
        record.status = false;
}

// Returns by value, so a temporary passed as the neutral value may end with the call.
template <typename Record>
auto EffectiveOr(const Record* record, const decltype(Record::value)& neutral)
{
    return record ? record->GetValue() : neutral;
}

// The limit of four matches the components of a vec4, which callers index with the channel after
// this test.
bool ChannelInRange(int channel)
{
    return channel >= 0 && channel <= 3;
}

} // namespace

// min has to be read before the default is converted, because a unit slider uses it. With min = ln
// 0.01 and a default of 0.5 the stored value is ln(0.01 + 0.5), about -0.673. Without unit, a
// default of 2 is stored as 0.693, and a default of 0 becomes minus infinity, which GetValue turns
// back into 0.
template <typename T>
void SliderParameter<T>::Parse(const pugi::xml_node& element)
{
    name = SchemeAttributes::ReadText(element, "name");
    uniform = SchemeAttributes::ReadText(element, "uniform");
    logScale = SchemeAttributes::ReadFlag(element, "logScale");
    isDouble = SchemeAttributes::ReadFlag(element, "double");
    unit = SchemeAttributes::ReadFlag(element, "unit");
    multiChannel = SchemeAttributes::ReadFlag(element, "multiChannel");
    ReadSliderValue(element, "min", min);
    ReadSliderValue(element, "max", max);
    ReadSliderValue(element, "default", value);
    // The file gives the default in the linear domain and the bounds in the
    // slider's own (logarithmic) one.
    if (logScale)
        value = unit ? glm::log(glm::exp(min) + value) : glm::log(value);
}

template <typename T>
T SliderParameter<T>::GetValue() const
{
    if (!logScale)
        return value;
    if (!unit)
        return glm::exp(value);
    // Rescales e^value so that min gives 0 and max gives 1. With min = 0 and max = ln 3, low is 1
    // and high is 3: a value of ln 2 gives (2 - 1) / (3 - 1) = 0.5, and ln 11 gives 5, which is
    // capped at 3. There is no lower cap, so a value below min turns negative.
    const T low = glm::exp(min);
    const T high = glm::exp(max);
    // Capped at e^max, not at 1: a value beyond the file's range stays visible.
    return glm::min((glm::exp(value) - low) / (high - low), high);
}

// The member templates are defined in this source file, so other files can link only to the types
// instantiated here. A further slider type needs an entry here and a Components specialisation.
template struct SliderParameter<float>;
template struct SliderParameter<glm::vec2>;
template struct SliderParameter<glm::vec3>;
template struct SliderParameter<glm::vec4>;

// An element of unknown type adds nothing and returns false, so the caller can tell that it was
// not taken.
bool RenderSliders::AddParameter(const pugi::xml_node& element)
{
    const std::string type = SchemeAttributes::ReadText(element, "type");
    if (type == "float")
        m_floatParameters.emplace_back().Parse(element);
    else if (type == "vec2")
        m_vec2Parameters.emplace_back().Parse(element);
    else if (type == "vec3")
        m_vec3Parameters.emplace_back().Parse(element);
    else if (type == "vec4")
        m_vec4Parameters.emplace_back().Parse(element);
    else
        return false;
    return true;
}

// Names are looked up per type: "Intensity" may exist both as a float and as a vec3 slider, and
// each Find function sees only its own list.
FloatSliderParameter* RenderSliders::FindFloatParameter(const std::string& name)
{
    return FindByName(m_floatParameters, name);
}

Vec2SliderParameter* RenderSliders::FindVec2Parameter(const std::string& name)
{
    return FindByName(m_vec2Parameters, name);
}

Vec3SliderParameter* RenderSliders::FindVec3Parameter(const std::string& name)
{
    return FindByName(m_vec3Parameters, name);
}

Vec4SliderParameter* RenderSliders::FindVec4Parameter(const std::string& name)
{
    return FindByName(m_vec4Parameters, name);
}

const FloatSliderParameter* RenderSliders::FindFloatParameter(const std::string& name) const
{
    return FindByName(m_floatParameters, name);
}

const Vec2SliderParameter* RenderSliders::FindVec2Parameter(const std::string& name) const
{
    return FindByName(m_vec2Parameters, name);
}

const Vec3SliderParameter* RenderSliders::FindVec3Parameter(const std::string& name) const
{
    return FindByName(m_vec3Parameters, name);
}

const Vec4SliderParameter* RenderSliders::FindVec4Parameter(const std::string& name) const
{
    return FindByName(m_vec4Parameters, name);
}

void RenderSliders::Apply(const SB::Shader& program) const
{
    const unsigned name = program.GetProgram();
    if (name == SB::Shader::kNoProgram)
        return;
    // When the program is already current, both the link query and the switch are skipped.
    // Otherwise it stays in use after the call; the previous one is not restored.
    if (static_cast<int>(name) != SB::GetCurrentProgram()) {
        // glUseProgram refuses a program that did not link; such a variant
        // draws nothing rather than leaving a GL error behind.
        GLint linked = GL_FALSE;
        glGetProgramiv(name, GL_LINK_STATUS, &linked);
        if (linked != GL_TRUE)
            return;
        SB::UseProgram(name);
    }
    UploadAll(program, m_floatParameters);
    UploadAll(program, m_vec2Parameters);
    UploadAll(program, m_vec3Parameters);
    UploadAll(program, m_vec4Parameters);
}

// Both the name and the GL type have to match, so a vec3 uniform does not mark a float slider of
// the same name. Types without a slider list, such as samplers, are ignored.
void RenderSliders::SetParametersStatusIfName(const char* uniform, unsigned glType)
{
    switch (glType) {
    case Components<float>::kGLType:
        SetStatusIfName(m_floatParameters, uniform);
        break;
    case Components<glm::vec2>::kGLType:
        SetStatusIfName(m_vec2Parameters, uniform);
        break;
    case Components<glm::vec3>::kGLType:
        SetStatusIfName(m_vec3Parameters, uniform);
        break;
    case Components<glm::vec4>::kGLType:
        SetStatusIfName(m_vec4Parameters, uniform);
        break;
    default:
        break;
    }
}

// Has to run before the uniforms of another program are reported, because
// SetParametersStatusIfName never lowers a flag and old marks would remain.
void RenderSliders::ResetParametersStatus()
{
    ClearStatus(m_floatParameters);
    ClearStatus(m_vec2Parameters);
    ClearStatus(m_vec3Parameters);
    ClearStatus(m_vec4Parameters);
}

// Changes only the remembered intensity, not the slider. It takes effect when
// ToggleIntensityByChannel next switches the channel on.
void RenderSliders::SetSliderValue(int index, float value)
{
    if (ChannelInRange(index))
        m_sliderValues[index] = value;
}

namespace {

// The raw intensity of a channel: the float "Intensity" for channel 0 while
// "COLORRGB" is off, "Intensity  Ch. 4" for channel 3, else a component of
// the vec3 "Intensity". Null when the render has no such slider.
float* IntensitySlot(RenderSliders& sliders, int channel, bool colorRGB)
{
    if (!colorRGB && channel == 0) {
        FloatSliderParameter* intensity = sliders.FindFloatParameter("Intensity");
        return intensity ? &intensity->value : nullptr;
    }
    // Callers have already limited the channel to 0 to 3, so this means channel 3, and the index
    // into the vec3 below stays within 0 to 2.
    if (channel >= 3) {
        FloatSliderParameter* intensity = sliders.FindFloatParameter("Intensity  Ch. 4");
        return intensity ? &intensity->value : nullptr;
    }
    Vec3SliderParameter* intensity = sliders.FindVec3Parameter("Intensity");
    return intensity ? &intensity->value[channel] : nullptr;
}

} // namespace

// Remembers the raw stored value, so switching back on restores it exactly. Call it before
// switching the channel off: with 0.8 saved, off writes kChannelOff and on writes 0.8 again, while
// saving during off would remember kChannelOff.
void RenderSliders::SaveSliderValue(int channel, bool colorRGB)
{
    if (!ChannelInRange(channel))
        return;
    if (const float* slot = IntensitySlot(*this, channel, colorRGB))
        m_sliderValues[channel] = *slot;
}

bool RenderSliders::ToggleIntensityByChannel(int channel, bool on, bool colorRGB)
{
    if (!ChannelInRange(channel))
        return false;
    // Without a matching slider nothing is written, yet the result is still true: it says only
    // that the channel number was valid.
    if (float* slot = IntensitySlot(*this, channel, colorRGB))
        *slot = on ? m_sliderValues[channel] : kChannelOff;
    return true;
}

namespace {

// The effective values the threshold functions read, neutral where the
// render lacks a slider.
struct ThresholdSliders {
    // Applies to all channels and is multiplied by channelContrast. The float and the vec4 slider
    // named "Contrast" are separate and both count.
    float contrast;
    glm::vec4 channelContrast;
    // x is the lower and y the upper bound, as in window. The Low and High vectors further down
    // hold the same bounds per channel, and the two ranges are intersected.
    glm::vec2 threshold;
    glm::vec2 window;
    float intensity;
    glm::vec3 channelIntensity;
    float intensityCh4;
    glm::vec4 thresholdLow;
    glm::vec4 thresholdHigh;
    glm::vec4 windowLow;
    glm::vec4 windowHigh;

    // Neutral values leave the result unchanged: 1 for factors and exponents, 0 to 1 for ranges.
    explicit ThresholdSliders(const RenderSliders& s)
        : contrast(EffectiveOr(s.FindFloatParameter("Contrast"), 1.0f)),
          channelContrast(EffectiveOr(s.FindVec4Parameter("Contrast"), glm::vec4(1.0f))),
          threshold(EffectiveOr(s.FindVec2Parameter("Threshold"), glm::vec2(0.0f, 1.0f))),
          window(EffectiveOr(s.FindVec2Parameter("Window"), glm::vec2(0.0f, 1.0f))),
          intensity(EffectiveOr(s.FindFloatParameter("Intensity"), 1.0f)),
          channelIntensity(EffectiveOr(s.FindVec3Parameter("Intensity"), glm::vec3(1.0f))),
          intensityCh4(EffectiveOr(s.FindFloatParameter("Intensity  Ch. 4"), 1.0f)),
          thresholdLow(EffectiveOr(s.FindVec4Parameter("RGBA Threshold Low"), glm::vec4(0.0f))),
          thresholdHigh(EffectiveOr(s.FindVec4Parameter("RGBA Threshold High"), glm::vec4(1.0f))),
          windowLow(EffectiveOr(s.FindVec4Parameter("RGBA Window Low"), glm::vec4(0.0f))),
          windowHigh(EffectiveOr(s.FindVec4Parameter("RGBA Window High"), glm::vec4(1.0f)))
    {
    }

    // Channel 3 has its own slider because the vec3 ends at index 2.
    float ChannelIntensity(int channel) const { return channel == 3 ? intensityCh4 : channelIntensity[channel]; }
};

} // namespace

// perChannel adds the channel's ranges and intensity. The channel's contrast counts for channels 0
// to 3 even without it.
glm::vec2 RenderSliders::GetNativeThreshold(int channel, bool perChannel) const
{
    const ThresholdSliders s(*this);
    const bool known = ChannelInRange(channel);
    const float channelContrast = known ? s.channelContrast[channel] : 1.0f;

    glm::vec2 result = s.threshold;
    float intensity = s.intensity;
    float lo = s.window.x;
    float hi = s.window.y;
    if (perChannel && known) {
        // Intersects the two ranges: 0.1 to 0.8 with 0.3 to 0.9 gives 0.3 to 0.8.
        result.x = std::max(s.threshold.x, s.thresholdLow[channel]);
        result.y = std::min(s.threshold.y, s.thresholdHigh[channel]);
        // Ranges that do not meet collapse onto the upper bound: 0.5 to 0.6 with 0.7 to 1 gives
        // 0.7 and 0.6, and the lower bound is then set to 0.6.
        result.x = std::min(result.x, result.y);
        lo = std::max(s.window.x, s.windowLow[channel]);
        hi = std::min(s.window.y, s.windowHigh[channel]);
        lo = std::min(lo, hi);
        intensity *= s.ChannelIntensity(channel);
    }
    const float floor = std::max(result.x, lo);
    // Solves intensity * ((v - lo) / (hi - lo))^contrast = kDataStep for v, the data value where
    // the channel begins to show. With intensity 1, total contrast 2 and a window of 0.2 to 0.6,
    // the root is about 0.0039, and times 0.4 plus 0.2 gives about 0.2016. A higher threshold
    // replaces this through floor.
    result.x = std::max(std::pow(kDataStep / intensity, 1.0f / (s.contrast * channelContrast)) * (hi - lo) + lo, floor);
    Print(LOG_INFO, "Native thresholds of Channel %d is %f / %f", channel, result.x, result.y);
    return result;
}

std::pair<glm::vec4, glm::vec4> RenderSliders::GetNativeThresholds(int channelCount) const
{
    glm::vec4 lower(0.0f);
    glm::vec4 upper(0.0f);
    // A single channel uses the global ranges only, and its result fills all four components. The
    // values are clamped here because GetNativeThreshold returns them unclamped.
    if (channelCount == 1) {
        const glm::vec2 t = GetNativeThreshold(0, false);
        lower = glm::vec4(std::clamp(t.x, 0.0f, 1.0f));
        upper = glm::vec4(std::clamp(t.y, 0.0f, 1.0f));
        return {lower, upper};
    }

    const ThresholdSliders s(*this);
    for (int i = 0; i < 4; ++i) {
        const float intensity = s.intensity * s.ChannelIntensity(i);
        // Limited to the upper bound first, but the window and the intensity can still lift it
        // beyond: a threshold of 0 to 0.3 with a window of 0.5 to 1 ends with low at 0.5 or more
        // and high at 0.3.
        float low = std::min(std::max(s.threshold.x, s.thresholdLow[i]), std::min(s.threshold.y, s.thresholdHigh[i]));
        const float high = std::min(s.threshold.y, s.thresholdHigh[i]);
        const float lo = std::min(std::max(s.window.x, s.windowLow[i]), std::min(s.window.y, s.windowHigh[i]));
        const float hi = std::min(s.window.y, s.windowHigh[i]);
        low = std::max(low, lo);
        // The same equation as in GetNativeThreshold, written out per channel. A change to one has
        // to be made in the other as well, or single-channel and multi-channel data would be cut
        // at different values.
        low = std::max(low, std::pow(kDataStep / intensity, 1.0f / (s.contrast * s.channelContrast[i])) * (hi - lo) + lo);
        // Channels beyond channelCount keep 0 for both bounds.
        if (i < channelCount) {
            lower[i] = low;
            upper[i] = high;
        }
    }
    // With intensity 0 and a window wider than zero the division gives infinity, and this clamp
    // brings the lower bound down to 1.
    lower = glm::clamp(lower, 0.0f, 1.0f);
    upper = glm::clamp(upper, 0.0f, 1.0f);
    Print(LOG_INFO, "Lower thresholds are %f / %f / %f / %f", lower[0], lower[1], lower[2], lower[3]);
    Print(LOG_INFO, "Upper thresholds are %f / %f / %f / %f", upper[0], upper[1], upper[2], upper[3]);
    return {lower, upper};
}
