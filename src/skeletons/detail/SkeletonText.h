// Private text helpers of the skeleton formats: number fields read like the
// C library's prefix conversions but whatever the process locale, numbers
// written like printf but always with a decimal point, lines, JSON documents
// with comments, and whole-file reads.
#pragma once

#include "foundation/IFile.h"
#include "foundation/JsonParse.h"

#include <glm/vec3.hpp>
#include <json/json.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace Skeletons::detail {

enum class FieldError { None, NoDigits, OutOfRange };

inline bool IsClassicSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Base 10 after optional white space and sign, up to the first character
// that cannot continue the number (like std::stoll).
inline FieldError ParseInt64Prefix(std::string_view text, int64_t& value)
{
    size_t i = 0;
    while (i < text.size() && IsClassicSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    size_t digits = i;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9')
        ++digits;
    if (digits == i)
        return FieldError::NoDigits;
    // Parse with the sign attached so that the most negative value fits.
    std::string number = (negative ? "-" : "") + std::string(text.substr(i, digits - i));
    int64_t parsed = 0;
    auto result = std::from_chars(number.data(), number.data() + number.size(), parsed, 10);
    if (result.ec != std::errc())
        return FieldError::OutOfRange;
    value = parsed;
    return FieldError::None;
}

inline FieldError ParseInt32Prefix(std::string_view text, int32_t& value)
{
    int64_t wide = 0;
    FieldError error = ParseInt64Prefix(text, wide);
    if (error != FieldError::None)
        return error;
    if (wide < INT32_MIN || wide > INT32_MAX)
        return FieldError::OutOfRange;
    value = static_cast<int32_t>(wide);
    return FieldError::None;
}

// Like std::stof: optional white space and sign, then the longest number
// (digits, point, exponent, or an infinity or NaN spelling, which is out of
// range, as is a magnitude past 1e30).
inline FieldError ParseFloatPrefix(std::string_view text, float& value)
{
    size_t i = 0;
    while (i < text.size() && IsClassicSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // from_chars takes no '+' and reads the sign itself only as '-'.
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        return FieldError::NoDigits;
    float parsed = 0.0f;
    auto result = std::from_chars(text.data() + i, text.data() + text.size(), parsed);
    if (result.ec == std::errc::invalid_argument)
        return FieldError::NoDigits;
    // Infinities, NaN and values past 1e30 are no coordinate or radius of a
    // real skeleton: damage, refused as out of range.
    if (result.ec != std::errc() || !std::isfinite(parsed) || std::fabs(parsed) > 1e30f)
        return FieldError::OutOfRange;
    value = negative ? -parsed : parsed;
    return FieldError::None;
}

inline const char* FieldErrorText(FieldError error)
{
    return error == FieldError::OutOfRange ? "is out of range" : "is not a number";
}

// printf("%.<precision>g") with a decimal point whatever the locale.
inline void AppendGeneral(std::string& out, double value, int precision)
{
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, precision);
    out.append(buffer, result.ptr);
}

// printf("%.<precision>g") of a float, with more digits (up to the nine
// every float needs) where that many do not read back as the same float;
// a decimal point whatever the locale.
inline void AppendFloat(std::string& out, float value, int precision)
{
    char buffer[64];
    for (int digits = precision;; ++digits) {
        auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::general, digits);
        float back = 0.0f;
        std::from_chars(buffer, result.ptr, back);
        if (back == value || digits >= 9 || !std::isfinite(value)) {
            out.append(buffer, result.ptr);
            return;
        }
    }
}

// printf("%.<precision>f") with a decimal point whatever the locale.
inline void AppendFixed(std::string& out, double value, int precision)
{
    char buffer[512];
    auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, precision);
    if (result.ec == std::errc())
        out.append(buffer, result.ptr);
    else
        AppendGeneral(out, value, precision);
}

// The pieces between single separators: two adjacent separators give an
// empty piece.
inline std::vector<std::string_view> SplitAt(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (;;) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// Lines as std::getline gives them: split at "\n", a "\r" before it stays,
// a final line end adds no empty line.
inline std::vector<std::string_view> Lines(std::string_view text)
{
    std::vector<std::string_view> lines = SplitAt(text, '\n');
    if (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

// One JSON document, comments allowed; false, with the parser's own
// explanation in `errors`, when the text is not one.
inline bool ParseJsonWithComments(const std::string& text, Json::Value& document, std::string& errors)
{
    return SB::ParseJson(text, document, &errors);
}

// The current time in UTC as "%Y-%m-%dT%TZ" (2021-12-03T14:05:09Z).
inline std::string UtcTimestamp()
{
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char buffer[64];
    size_t length = std::strftime(buffer, sizeof(buffer), "%Y-%m-%dT%TZ", &utc);
    return std::string(buffer, length);
}

// Reads a whole file; false when it cannot be opened or read.
inline bool ReadWholeFile(const SB::Path& path, std::string& text)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    text.clear();
    char buffer[65536];
    size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        text.append(buffer, count);
    bool ok = !std::ferror(file);
    std::fclose(file);
    return ok;
}

} // namespace Skeletons::detail
