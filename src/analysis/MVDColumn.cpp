#include "analysis/MVDColumn.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace MVD {

namespace {

// The loader types every cell of a table, of any length, so the patterns
// are scanned by hand: a regex matcher recurses per character and a long
// cell would overflow the stack.
bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

size_t SkipSign(const std::string& text)
{
    return (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
}

// from_chars takes no leading '+'; the patterns allow one.
const char* SkipPlus(const std::string& text)
{
    return (!text.empty() && text[0] == '+') ? text.data() + 1 : text.data();
}

} // namespace

// [-+]?[0-9]+
bool MatchesIntPattern(const std::string& text)
{
    const size_t start = SkipSign(text);
    if (start == text.size())
        return false;
    return std::all_of(text.begin() + start, text.end(), IsDigit);
}

// [-+]?[0-9]*\.?[0-9]+: digits with at most one point, and a digit last.
bool MatchesFloatPattern(const std::string& text)
{
    const size_t start = SkipSign(text);
    if (start == text.size() || !IsDigit(text.back()))
        return false;
    bool point = false;
    for (size_t i = start; i < text.size(); ++i) {
        if (text[i] == '.') {
            if (point)
                return false;
            point = true;
        } else if (!IsDigit(text[i])) {
            return false;
        }
    }
    return true;
}

void Column::Clear()
{
    m_categories.clear();
    m_max = -std::numeric_limits<float>::max();
    m_min = std::numeric_limits<float>::max();
}

void Column::Extend(float value)
{
    if (value > m_max)
        m_max = value;
    if (value < m_min)
        m_min = value;
}

void IntColumn::AddValue(const std::string& key, const std::string& text)
{
    int32_t value = kMissingInt;
    if (MatchesIntPattern(text)) {
        // A digit string beyond int32 matches the pattern but has no value:
        // it stays missing rather than wrapping or stopping the import.
        int32_t parsed = 0;
        const char* end = text.data() + text.size();
        auto result = std::from_chars(SkipPlus(text), end, parsed, 10);
        if (result.ec == std::errc() && result.ptr == end) {
            value = parsed;
            Extend(static_cast<float>(value));
        }
    }
    m_values.insert_or_assign(key, value);
}

void FloatColumn::AddValue(const std::string& key, const std::string& text)
{
    float value = kMissingFloat;
    if (MatchesFloatPattern(text)) {
        // Locale-independent, and a number beyond the float range stays
        // missing instead of becoming infinite.
        float parsed = 0.0f;
        const char* end = text.data() + text.size();
        auto result = std::from_chars(SkipPlus(text), end, parsed, std::chars_format::fixed);
        if (result.ec == std::errc() && result.ptr == end) {
            value = parsed;
            Extend(value);
        }
    }
    m_values.insert_or_assign(key, value);
}

void StringColumn::AddValue(const std::string& key, const std::string& text)
{
    m_values.insert_or_assign(key, text);
    auto category = m_categories.find(text);
    if (category != m_categories.end())
        ++category->second;
    else
        m_categories.emplace(text, 0);
    m_min = 0.0f;
    m_max = static_cast<float>(m_categories.size()) - 1.0f;
}

std::shared_ptr<Column> MakeColumn(int32_t typeCode, const std::string& name)
{
    switch (typeCode) {
    case static_cast<int32_t>(ColumnType::Float): return std::make_shared<FloatColumn>(name);
    case static_cast<int32_t>(ColumnType::Int): return std::make_shared<IntColumn>(name);
    default: return std::make_shared<StringColumn>(name);
    }
}

} // namespace MVD
