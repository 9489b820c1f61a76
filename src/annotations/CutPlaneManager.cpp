/*
 * Keeps a list of RGBA colours that starts as the default table, can be replaced whole by a stored
 * list, and is read by index. A lookup outside the list falls back on the table, so the list may
 * hold fewer or more than ten entries without breaking GetColor.
 */
#include "annotations/CutPlaneManager.h"

#include <array>
#include <string>

namespace {

// Red, dark green, orange, magenta, yellow, green, blue, pink, cyan, violet:
// neighbouring planes stay easy to tell apart.
constexpr std::array<std::array<float, 4>, CutPlaneManager::kColorCount> kDefaultColors = {{
    {255.0f, 51.0f, 51.0f, 255.0f},
    {0.0f, 102.0f, 0.0f, 255.0f},
    {255.0f, 153.0f, 51.0f, 255.0f},
    {255.0f, 0.0f, 255.0f, 255.0f},
    {255.0f, 255.0f, 51.0f, 255.0f},
    {0.0f, 255.0f, 0.0f, 255.0f},
    {0.0f, 0.0f, 255.0f, 255.0f},
    {255.0f, 153.0f, 204.0f, 255.0f},
    {0.0f, 255.0f, 255.0f, 255.0f},
    {127.0f, 0.0f, 255.0f, 255.0f},
}};

} // namespace

CutPlaneManager::CutPlaneManager(IProjectCore* core) : m_core(core)
{
    for (int n = 0; n < kColorCount; ++n)
        m_colors.push_back(GetDefaultColor(n));
}

glm::vec4 CutPlaneManager::GetDefaultColor(int n)
{
    // A negative n is caught first, because % keeps the sign in C++ and the cast would turn it
    // into a huge index. For n = 12 the entry is 12 % 10 = 2, orange.
    const std::array<float, 4>& c = kDefaultColors[static_cast<size_t>(n < 0 ? 0 : n % kColorCount)];
    return glm::vec4(c[0], c[1], c[2], c[3]);
}

glm::vec4 CutPlaneManager::GetColor(int n) const
{
    if (n >= 0 && static_cast<size_t>(n) < m_colors.size())
        return m_colors[static_cast<size_t>(n)];
    return GetDefaultColor(n);
}

void CutPlaneManager::MoveColorToBack(int n)
{
    if (n < 0 || n >= kColorCount || static_cast<size_t>(n) >= m_colors.size())
        return;
    // Has to be a copy: the erase shifts the later colours down over this place.
    const glm::vec4 color = m_colors[static_cast<size_t>(n)];
    m_colors.erase(m_colors.begin() + n);
    m_colors.push_back(color);
}

void CutPlaneManager::LoadColorList(ProjectIO::DBAccessor db)
{
    std::string key;
    if (!db.IsOpen() || !db.ExperimentKey(kColorListName, key))
        return;
    std::vector<glm::vec4> stored = db.GetVec4Vector(key, {});
    if (!stored.empty())
        m_colors = std::move(stored);
}
