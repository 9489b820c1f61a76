/*
 * Reads and writes JSON text so that the result does not depend on the process's locale, and helps
 * importers pick out numbers and report line numbers. Text goes to the parser unchanged where the
 * decimal separator is a point; elsewhere its fractions are first rewritten as whole numbers with
 * an exponent. The functions keep no state of their own.
 */
#include "annotations/detail/JsonText.h"

#include "foundation/JsonParse.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <locale>
#include <memory>

namespace Annotations::detail {

namespace {

bool IsNumberCharacter(char c)
{
    return std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

// The JSON library reads fractions through a stream in the process's global
// C++ locale, which refuses "1.5" where the decimal separator is a comma.
// Written as "15e-1" the same value needs no separator, so numbers with a
// fraction are rewritten that way (outside strings and comments) before such
// a locale sees them.
std::string WithoutDecimalPoints(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            // A string, escapes included, as it is.
            size_t end = i + 1;
            // A backslash takes the next character with it, so an escaped quote does not end the
            // string. The step of 2 can pass the end of the text, hence the min below.
            while (end < text.size() && text[end] != '"')
                end += text[end] == '\\' ? 2 : 1;
            end = std::min(end + 1, text.size());
            out.append(text, i, end - i);
            i = end;
        } else if (c == '/' && i + 1 < text.size() && (text[i + 1] == '/' || text[i + 1] == '*')) {
            const bool line = text[i + 1] == '/';
            size_t end = text.find(line ? "\n" : "*/", i + 2);
            // A line comment stops before its newline, a block comment after its closing mark, and
            // an unclosed one runs to the end of the text.
            end = end == std::string::npos ? text.size() : end + (line ? 0 : 2);
            out.append(text, i, end - i);
            i = end;
        } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '-') {
            size_t end = i;
            while (end < text.size() && IsNumberCharacter(text[end]))
                ++end;
            const std::string token = text.substr(i, end - i);
            const size_t point = token.find('.');
            if (point == std::string::npos) {
                out += token;
            } else {
                // mantissa "I.F", exponent E: "IF" e (E - digits of F).
                const size_t exponentAt = token.find_first_of("eE");
                const std::string fraction =
                    token.substr(point + 1, (exponentAt == std::string::npos ? token.size() : exponentAt) - point - 1);
                // For "-0.05e3" the fraction is "05" and the exponent 3; the digits "005" shrink
                // to "5" and the exponent becomes 3 - 2, giving "-5e1".
                long exponent = 0;
                if (exponentAt != std::string::npos)
                    exponent = std::strtol(token.c_str() + exponentAt + 1, nullptr, 10);
                const bool negative = token[0] == '-';
                std::string digits = token.substr(negative ? 1 : 0, point - (negative ? 1 : 0)) + fraction;
                // JSON numbers have no leading zeros.
                const size_t first = std::min(digits.find_first_not_of('0'), digits.size() - 1);
                digits.erase(0, first);
                out += (negative ? "-" : "") + digits + "e" +
                       std::to_string(exponent - static_cast<long>(fraction.size()));
            }
            i = end;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

} // namespace

bool ParseJson(const std::string& text, Json::Value& root, std::string& errors)
{
    if (std::use_facet<std::numpunct<char>>(std::locale()).decimal_point() == '.')
        return SB::ParseJson(text, root, &errors);
    return SB::ParseJson(WithoutDecimalPoints(text), root, &errors);
}

std::string StyledJson(const Json::Value& root)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "   ";
    // Seventeen significant digits are enough for any double to read back as the same value.
    builder["precision"] = 17;
    builder["precisionType"] = "significant";
    builder["enableYAMLCompatibility"] = false;
    builder["dropNullPlaceholders"] = false;
    return Json::writeString(builder, root) + "\n";
}

// An absent or null member counts as 0 and succeeds. Any other value that is not a number,
// booleans included, returns false and leaves the output untouched.
bool ReadNumberMember(const Json::Value& object, const char* name, float& value)
{
    const Json::Value& member = object[name];
    if (member.isNull()) {
        value = 0.0f;
        return true;
    }
    if (!member.isNumeric() || member.isBool())
        return false;
    value = member.asFloat();
    return true;
}

int LineOf(const std::string& text, const Json::Value& value)
{
    const ptrdiff_t offset = value.getOffsetStart();
    if (offset <= 0 || static_cast<size_t>(offset) > text.size())
        return 1;
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + offset, '\n'));
}

} // namespace Annotations::detail
