#include "render/UserGeometrySync.h"

#include "render/GeometryRenderer.h"

#include "foundation/Log.h"

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// to_chars never consults the locale, so a decimal comma can never reach
// the text the other users parse. "%.3f" of the largest float is 39 digits,
// a sign, the point and three decimals.
void AppendFixed3(std::string& text, float value, char separator)
{
    char digits[64];
    const auto result = std::to_chars(digits, digits + sizeof(digits), static_cast<double>(value),
                                      std::chars_format::fixed, 3);
    text.append(digits, result.ptr);
    text += separator;
}

void AppendInt(std::string& text, int value, char separator)
{
    char digits[16];
    const auto result = std::to_chars(digits, digits + sizeof(digits), value);
    text.append(digits, result.ptr);
    text += separator;
}

// The records' own form, "-123.456" with exactly three decimals and up to
// four digits before the point: the digits as one integer n below 2^24,
// read in one pass. n / 1000 is then the float nearest to the decimal, as
// from_chars gives it: n is exact in a float and IEEE division rounds
// correctly. Anything else is left to from_chars.
bool ReadThreeDecimals(std::string_view field, float& value)
{
    size_t at = field.size() > 0 && field[0] == '-' ? 1 : 0;
    const bool negative = at == 1;
    const size_t point = field.size() >= at + 5 ? field.size() - 4 : std::string_view::npos;
    if (point == std::string_view::npos || field[point] != '.' || point == at || point - at > 4)
        return false;
    int32_t n = 0;
    for (size_t i = at; i < field.size(); ++i) {
        if (i == point)
            continue;
        const unsigned digit = static_cast<unsigned>(field[i]) - static_cast<unsigned>('0');
        if (digit > 9)
            return false;
        n = n * 10 + static_cast<int32_t>(digit);
    }
    value = static_cast<float>(negative ? -n : n) / 1000.0f;
    return true;
}

// One whole field as a finite float or as an int; false for anything else
// (an empty field, trailing characters, a letter, nan, inf).
bool ReadField(std::string_view field, float& value)
{
    if (ReadThreeDecimals(field, value))
        return true;
    const char* end = field.data() + field.size();
    const auto result = std::from_chars(field.data(), end, value);
    return result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

bool ReadField(std::string_view field, int& value)
{
    // A colour byte: up to three digits, read in place.
    if (!field.empty() && field.size() <= 3) {
        int n = 0;
        for (const char c : field) {
            const unsigned digit = static_cast<unsigned>(c) - static_cast<unsigned>('0');
            if (digit > 9)
                return false;
            n = n * 10 + static_cast<int>(digit);
        }
        value = n;
        return true;
    }
    const char* end = field.data() + field.size();
    const auto result = std::from_chars(field.data(), end, value);
    return result.ec == std::errc() && result.ptr == end;
}

// The end of the field that starts at `at`: the record's next comma, or its
// end.
const char* FieldEnd(const char* at, const char* end)
{
    const void* comma = std::memchr(at, ',', static_cast<size_t>(end - at));
    return comma ? static_cast<const char*>(comma) : end;
}

// The field at `at` as ReadField reads it, `at` moved to the field's end.
// The records' own forms ("-123.456", a colour byte) are read in the one
// pass that finds the field's end; anything else goes to ReadField.
bool ReadFieldAt(const char*& at, const char* end, float& value)
{
    const char* p = at;
    const bool negative = p < end && *p == '-';
    p += negative ? 1 : 0;
    int32_t n = 0;
    int digits = 0;
    for (; p < end && digits < 5; ++p, ++digits) {
        const unsigned digit = static_cast<unsigned>(*p) - static_cast<unsigned>('0');
        if (digit > 9)
            break;
        n = n * 10 + static_cast<int32_t>(digit);
    }
    if (digits >= 1 && digits <= 4 && end - p >= 4 && p[0] == '.' && (end - p == 4 || p[4] == ',')) {
        bool decimals = true;
        for (int i = 1; i <= 3; ++i) {
            const unsigned digit = static_cast<unsigned>(p[i]) - static_cast<unsigned>('0');
            decimals = decimals && digit <= 9;
            n = n * 10 + static_cast<int32_t>(digit);
        }
        if (decimals) {
            value = static_cast<float>(negative ? -n : n) / 1000.0f;
            at = p + 4;
            return true;
        }
    }
    const char* fieldEnd = FieldEnd(at, end);
    if (!ReadField(std::string_view(at, static_cast<size_t>(fieldEnd - at)), value))
        return false;
    at = fieldEnd;
    return true;
}

bool ReadFieldAt(const char*& at, const char* end, int& value)
{
    const char* p = at;
    int n = 0;
    int digits = 0;
    for (; p < end && digits < 4; ++p, ++digits) {
        const unsigned digit = static_cast<unsigned>(*p) - static_cast<unsigned>('0');
        if (digit > 9)
            break;
        n = n * 10 + static_cast<int>(digit);
    }
    if (digits >= 1 && digits <= 3 && (p == end || *p == ',')) {
        value = n;
        at = p;
        return true;
    }
    const char* fieldEnd = FieldEnd(at, end);
    if (!ReadField(std::string_view(at, static_cast<size_t>(fieldEnd - at)), value))
        return false;
    at = fieldEnd;
    return true;
}

// Splits "x,y,z,size,r,g,b,a" into the vertex; false unless there are
// exactly eight fields, each a number of its kind. Fields are a few
// characters long: each is read where its end is found, in one pass.
bool ReadVertexRecord(std::string_view record, glm::vec3& position, float& size, glm::ivec4& colour)
{
    const char* at = record.data();
    const char* end = at + record.size();
    float* floats[4] = {&position.x, &position.y, &position.z, &size};
    int* ints[4] = {&colour.r, &colour.g, &colour.b, &colour.a};
    for (float* value : floats) {
        if (!ReadFieldAt(at, end, *value) || at == end)
            return false;
        ++at; // the comma
    }
    for (int i = 0; i < 4; ++i) {
        if (!ReadFieldAt(at, end, *ints[i]))
            return false;
        if (i == 3)
            return at == end;
        if (at == end)
            return false;
        ++at;
    }
    return false;
}

} // namespace

void UserGeometrySync::ParseGeometryString(std::string_view text, int user)
{
    if (!m_target || text.empty())
        return;
    GeometryRenderer& renderer = *m_target;
    const size_t npos = std::string_view::npos;
    size_t groupStart = 0;
    while (true) {
        const size_t colon = text.find(':', groupStart);
        const size_t groupEnd = colon == npos ? text.size() : colon;
        // Every piece of the group that ends in ";" is a vertex record; what
        // follows the last one is the tag.
        const std::string_view group = text.substr(0, groupEnd);
        size_t at = groupStart;
        bool reading = true;
        while (true) {
            // Searched within the group only, so that a string of many
            // groups without records is read once.
            const size_t semicolon = group.find(';', at);
            if (semicolon == npos)
                break;
            if (reading) {
                glm::vec3 position;
                float size = 0.0f;
                glm::ivec4 colour;
                if (ReadVertexRecord(text.substr(at, semicolon - at), position, size, colour)) {
                    renderer.AddVertex(position, size, colour);
                } else {
                    // The rest of the group's records are passed over.
                    ReportBadVertex(user);
                    reading = false;
                }
            }
            at = semicolon + 1;
        }
        const std::string_view tag = text.substr(at, groupEnd - at);
        if (tag == "l")
            renderer.CommitLineStrip();
        else if (tag == "p")
            renderer.CommitPoints();
        else if (tag == "c")
            renderer.CommitCylinderStrip();
        else if (tag == "s")
            renderer.CommitSWCSpheres();
        if (colon == npos)
            break;
        groupStart = colon + 1;
    }
}

void UserGeometrySync::ReportBadVertex(int user)
{
    const auto now = m_clock ? m_clock() : std::chrono::steady_clock::now();
    const size_t slot = user >= 0 && user < kUserCount ? static_cast<size_t>(user) : 0;
    if (m_badVertexLogged[slot] && now - m_lastBadVertexLog[slot] < std::chrono::seconds(1))
        return;
    m_badVertexLogged[slot] = true;
    m_lastBadVertexLog[slot] = now;
    VXLOG_ERROR("Bad vertex while parsing user geometry string.");
}

void UserGeometrySync::AppendNewVertices()
{
    if (m_renderer)
        AppendNewVerticesOf(*m_renderer, nullptr);
}

void UserGeometrySync::AppendNewVerticesOf(const GeometryRenderer& renderer, const glm::mat4* toWorld)
{
    const std::vector<GlowVertex>& vertices = renderer.GetVertices();
    for (size_t i = static_cast<size_t>(renderer.GetCommitCursor()); i < vertices.size(); ++i) {
        const GlowVertex& v = vertices[i];
        glm::vec3 p(v.x, v.y, v.z);
        if (toWorld)
            p = glm::vec3(*toWorld * glm::vec4(p, 1.0f));
        AppendFixed3(m_geometry, p.x, ',');
        AppendFixed3(m_geometry, p.y, ',');
        AppendFixed3(m_geometry, p.z, ',');
        AppendFixed3(m_geometry, v.size, ',');
        AppendInt(m_geometry, v.r, ',');
        AppendInt(m_geometry, v.g, ',');
        AppendInt(m_geometry, v.b, ',');
        AppendInt(m_geometry, v.a, ';');
    }
}

void UserGeometrySync::CommitLineStrip()
{
    AppendNewVertices();
    m_geometry += "l:";
}

void UserGeometrySync::CommitLineStripOf(const GeometryRenderer& batch, const glm::mat4& toWorld)
{
    if (m_renderer)
        AppendNewVerticesOf(batch, &toWorld);
    m_geometry += "l:";
}

void UserGeometrySync::CommitCylinderStrip()
{
    AppendNewVertices();
    m_geometry += "c:";
}

void UserGeometrySync::CommitSWCSpheres()
{
    AppendNewVertices();
    m_geometry += "s:";
}

void UserGeometrySync::CommitPoints()
{
    AppendNewVertices();
    m_geometry += "p:";
}
