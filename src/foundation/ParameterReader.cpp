#include "foundation/ParameterReader.h"

#include "foundation/Assert.h"

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <charconv>
#include <climits>
#include <cmath>
#include <string_view>
#include <system_error>

namespace SB {

namespace {

// The C library's white space in the "C" locale; texts are shared between
// machines, so the user's locale must not change how they split.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsHexDigit(char c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

const char* SkipSpace(const char* p, const char* end) {
    while (p < end && IsSpace(*p)) ++p;
    return p;
}

// atoi without its undefined behaviour: values beyond int saturate.
int ParseInt(std::string_view text) {
    const char* end = text.data() + text.size();
    const char* p = SkipSpace(text.data(), end);
    // from_chars takes a minus sign but no plus sign.
    if (p < end && *p == '+') {
        ++p;
        if (p == end || !IsDigit(*p)) return 0;
    }
    int value = 0;
    const auto result = std::from_chars(p, end, value, 10);
    if (result.ec == std::errc::result_out_of_range) return *p == '-' ? INT_MIN : INT_MAX;
    return result.ec == std::errc() ? value : 0;
}

// strtod gives infinity for a number above double's range and zero for one
// below it, where from_chars reports an error. Which of the two it is follows
// from the power of the number's leading significant digit: out of range with
// a magnitude of at least one means overflow.
double OutOfRangeValue(const char* begin, const char* end, bool hex) {
    const char exponentLower = hex ? 'p' : 'e';
    long long leadPower = 0;
    bool leadFound = false;
    bool afterPoint = false;
    const char* p = begin;
    for (; p < end && (*p | 0x20) != exponentLower; ++p) {
        if (*p == '.') {
            afterPoint = true;
        } else if (!leadFound) {
            if (afterPoint) --leadPower;
            leadFound = *p != '0';
        } else if (!afterPoint) {
            ++leadPower;
        }
    }
    long long exponent = 0;
    if (p < end) {
        ++p;
        bool negative = false;
        if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
        for (; p < end && IsDigit(*p); ++p)
            if (exponent < 1'000'000'000'000LL) exponent = exponent * 10 + (*p - '0');
        if (negative) exponent = -exponent;
    }
    const long long power = (hex ? 4 * leadPower : leadPower) + exponent;
    return power >= 0 ? HUGE_VAL : 0.0;
}

// atof with the decimal point whatever the locale: leading white space, an
// optional sign, then the longest decimal or hexadecimal number, "inf",
// "infinity" or "nan"; no number gives 0.
double ParseDouble(std::string_view text) {
    const char* end = text.data() + text.size();
    const char* p = SkipSpace(text.data(), end);
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    // from_chars would take a second sign.
    if (p == end || *p == '+' || *p == '-') return 0.0;

    double value = 0.0;
    bool parsed = false;
    if (end - p > 2 && p[0] == '0' && (p[1] | 0x20) == 'x' &&
        (IsHexDigit(p[2]) || p[2] == '.')) {
        const auto result = std::from_chars(p + 2, end, value, std::chars_format::hex);
        if (result.ec == std::errc::result_out_of_range) {
            value = OutOfRangeValue(p + 2, result.ptr, true);
            parsed = true;
        } else {
            parsed = result.ec == std::errc();
        }
    }
    // Also "0x" without hexadecimal digits, which reads as the 0 before the x.
    if (!parsed) {
        const auto result = std::from_chars(p, end, value, std::chars_format::general);
        if (result.ec == std::errc::result_out_of_range)
            value = OutOfRangeValue(p, result.ptr, false);
        else if (result.ec != std::errc())
            return 0.0;
    }
    return negative ? -value : value;
}

float ParseFloat(std::string_view text) { return static_cast<float>(ParseDouble(text)); }

void AppendFloat(std::string& text, float value) {
    // Fixed notation of FLT_MAX with six decimals and a sign takes 47 chars.
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 6);
    text.append(buffer, result.ptr);
}

std::string JoinFloats(const float* values, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        if (i > 0) text += ' ';
        AppendFloat(text, values[i]);
    }
    return text;
}

}  // namespace

void ParameterReader::ReadFloats(float* out, int count) const {
    const char* p = m_string.data();
    const char* end = p + m_string.size();
    for (int i = 0; i < count; ++i) {
        p = SkipSpace(p, end);
        if (p == end) return;
        const char* token = p;
        while (p < end && !IsSpace(*p)) ++p;
        out[i] = ParseFloat(std::string_view(token, static_cast<size_t>(p - token)));
    }
}

void ParameterReader::GetInt(int& out) const { out = ParseInt(m_string); }

void ParameterReader::GetFloat(float& out) const { out = ParseFloat(m_string); }

void ParameterReader::GetBool(bool& out) const {
    const bool isTrue = m_string == "True" || m_string == "1";
    VXASSERT(isTrue || m_string == "False" || m_string == "0",
             "Wrong string value for Bool variable. Got %s, expected \"True\" or \"False\"",
             m_string.c_str());
    out = isTrue;
}

void ParameterReader::GetVec2(glm::vec2& out) const { ReadFloats(glm::value_ptr(out), 2); }

void ParameterReader::GetVec3(glm::vec3& out) const { ReadFloats(glm::value_ptr(out), 3); }

void ParameterReader::GetVec4(glm::vec4& out) const { ReadFloats(glm::value_ptr(out), 4); }

void ParameterReader::GetQuat(glm::quat& out) const {
    float wxyz[4] = {out.w, out.x, out.y, out.z};
    ReadFloats(wxyz, 4);
    out.w = wxyz[0];
    out.x = wxyz[1];
    out.y = wxyz[2];
    out.z = wxyz[3];
}

void ParameterReader::GetMat3(glm::mat3& out) const { ReadFloats(glm::value_ptr(out), 9); }

void ParameterReader::GetMat4(glm::mat4& out) const { ReadFloats(glm::value_ptr(out), 16); }

void ParameterReader::GetString(std::string& out) const {
    if (&out != &m_string) out = m_string;
}

int ParameterReader::GetComponentCount() const {
    int count = 0;
    const char* p = m_string.data();
    const char* end = p + m_string.size();
    for (;;) {
        p = SkipSpace(p, end);
        if (p == end) return count;
        ++count;
        while (p < end && !IsSpace(*p)) ++p;
    }
}

std::string ParameterReader::ToString(int value) {
    char buffer[16];
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return std::string(buffer, result.ptr);
}

std::string ParameterReader::ToString(float value) { return JoinFloats(&value, 1); }

std::string ParameterReader::ToString(bool value) { return value ? "True" : "False"; }

std::string ParameterReader::ToString(const glm::vec2& value) {
    return JoinFloats(glm::value_ptr(value), 2);
}

std::string ParameterReader::ToString(const glm::vec3& value) {
    return JoinFloats(glm::value_ptr(value), 3);
}

std::string ParameterReader::ToString(const glm::vec4& value) {
    return JoinFloats(glm::value_ptr(value), 4);
}

std::string ParameterReader::ToString(const glm::quat& value) {
    const float wxyz[4] = {value.w, value.x, value.y, value.z};
    return JoinFloats(wxyz, 4);
}

std::string ParameterReader::ToString(const glm::mat3& value) {
    return JoinFloats(glm::value_ptr(value), 9);
}

std::string ParameterReader::ToString(const glm::mat4& value) {
    return JoinFloats(glm::value_ptr(value), 16);
}

}  // namespace SB
