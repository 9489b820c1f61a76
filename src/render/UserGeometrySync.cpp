#include "render/UserGeometrySync.h"

#include "render/GeometryRenderer.h"

#include "foundation/Log.h"

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <charconv>
#include <cmath>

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

// One whole field as a finite float or as an int; false for anything else
// (an empty field, trailing characters, a letter, nan, inf).
bool ReadField(std::string_view field, float& value)
{
    const char* end = field.data() + field.size();
    const auto result = std::from_chars(field.data(), end, value);
    return result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

bool ReadField(std::string_view field, int& value)
{
    const char* end = field.data() + field.size();
    const auto result = std::from_chars(field.data(), end, value);
    return result.ec == std::errc() && result.ptr == end;
}

// Splits "x,y,z,size,r,g,b,a" into the vertex; false unless there are
// exactly eight fields, each a number of its kind.
bool ReadVertexRecord(std::string_view record, glm::vec3& position, float& size, glm::ivec4& colour)
{
    std::string_view fields[8];
    size_t count = 0;
    size_t at = 0;
    while (true) {
        const size_t comma = record.find(',', at);
        if (count == 8)
            return false;
        fields[count++] = record.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at);
        if (comma == std::string_view::npos)
            break;
        at = comma + 1;
    }
    if (count != 8)
        return false;
    return ReadField(fields[0], position.x) && ReadField(fields[1], position.y) && ReadField(fields[2], position.z) &&
           ReadField(fields[3], size) && ReadField(fields[4], colour.r) && ReadField(fields[5], colour.g) &&
           ReadField(fields[6], colour.b) && ReadField(fields[7], colour.a);
}

} // namespace

void UserGeometrySync::ParseGeometryString(std::string_view text, int user)
{
    if (!m_target || text.empty())
        return;
    GeometryRenderer& renderer = *m_target;
    size_t groupStart = 0;
    while (groupStart <= text.size()) {
        const size_t colon = text.find(':', groupStart);
        const std::string_view group =
            text.substr(groupStart, colon == std::string_view::npos ? std::string_view::npos : colon - groupStart);
        // Every piece before the last ";" is a vertex record, the rest the tag.
        const size_t lastSemicolon = group.rfind(';');
        const std::string_view records =
            lastSemicolon == std::string_view::npos ? std::string_view() : group.substr(0, lastSemicolon);
        const std::string_view tag =
            lastSemicolon == std::string_view::npos ? group : group.substr(lastSemicolon + 1);
        size_t at = 0;
        while (lastSemicolon != std::string_view::npos && at <= records.size()) {
            const size_t semicolon = records.find(';', at);
            const std::string_view record =
                records.substr(at, semicolon == std::string_view::npos ? std::string_view::npos : semicolon - at);
            glm::vec3 position;
            float size = 0.0f;
            glm::ivec4 colour;
            if (!ReadVertexRecord(record, position, size, colour)) {
                ReportBadVertex(user);
                break;
            }
            renderer.AddVertex(position, size, colour);
            if (semicolon == std::string_view::npos)
                break;
            at = semicolon + 1;
        }
        if (tag == "l")
            renderer.CommitLineStrip();
        else if (tag == "p")
            renderer.CommitPoints();
        else if (tag == "c")
            renderer.CommitCylinderStrip();
        else if (tag == "s")
            renderer.CommitSWCSpheres();
        if (colon == std::string_view::npos)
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
