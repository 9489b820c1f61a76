// The float components of a slider's value (float, vec2, vec3 or vec4) and
// their text, shared by the render-settings document and the render-settings
// records of the project database. Internal to the volume-rendering library.
//
// Thread safety: plain functions of their arguments.
#pragma once

#include <glm/gtc/type_ptr.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <iomanip>
#include <locale>
#include <sstream>
#include <string>

template <typename T>
struct SliderComponents;
template <>
struct SliderComponents<float> {
    static constexpr int kCount = 1;
    static const float* Of(const float& v) { return &v; }
    static float* Of(float& v) { return &v; }
};
template <>
struct SliderComponents<glm::vec2> {
    static constexpr int kCount = 2;
    static const float* Of(const glm::vec2& v) { return glm::value_ptr(v); }
    static float* Of(glm::vec2& v) { return glm::value_ptr(v); }
};
template <>
struct SliderComponents<glm::vec3> {
    static constexpr int kCount = 3;
    static const float* Of(const glm::vec3& v) { return glm::value_ptr(v); }
    static float* Of(glm::vec3& v) { return glm::value_ptr(v); }
};
template <>
struct SliderComponents<glm::vec4> {
    static constexpr int kCount = 4;
    static const float* Of(const glm::vec4& v) { return glm::value_ptr(v); }
    static float* Of(glm::vec4& v) { return glm::value_ptr(v); }
};

// The components separated by single spaces, whatever the locale: with
// `fixedDecimals` < 0 in a stream's default form (six significant digits,
// exponent form only for very small or large values), else with that many
// decimals.
inline std::string SliderComponentText(const float* components, int count, int fixedDecimals = -1)
{
    std::ostringstream stream;
    stream.imbue(std::locale::classic());
    if (fixedDecimals >= 0)
        stream << std::fixed << std::setprecision(fixedDecimals);
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            stream << ' ';
        stream << components[i];
    }
    return stream.str();
}

// The text of a slider's value in either form.
template <typename T>
std::string SliderValueText(const T& value, int fixedDecimals = -1)
{
    return SliderComponentText(SliderComponents<T>::Of(value), SliderComponents<T>::kCount, fixedDecimals);
}
