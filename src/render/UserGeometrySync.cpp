#include "render/UserGeometrySync.h"

#include "render/GeometryRenderer.h"

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <charconv>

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

} // namespace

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
