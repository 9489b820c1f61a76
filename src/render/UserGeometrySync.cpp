#include "render/UserGeometrySync.h"

#include "render/GeometryRenderer.h"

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
    if (!m_renderer)
        return;
    const std::vector<GlowVertex>& vertices = m_renderer->GetVertices();
    for (size_t i = static_cast<size_t>(m_renderer->GetCommitCursor()); i < vertices.size(); ++i) {
        const GlowVertex& v = vertices[i];
        AppendFixed3(m_geometry, v.x, ',');
        AppendFixed3(m_geometry, v.y, ',');
        AppendFixed3(m_geometry, v.z, ',');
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
