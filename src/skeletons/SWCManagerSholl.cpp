// The Sholl analysis of SWCManager: the origin, the sphere spacing and
// count, and the crossings table with its picture.
#include "skeletons/SWCManager.h"

#include "skeletons/SkeletonHost.h"
#include "skeletons/detail/SkeletonText.h"

#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/SafeSave.h"
#include "foundation/TaskManager.h"

#include <glm/geometric.hpp>

#include <algorithm>
#include <cmath>

using namespace Skeletons::detail;

namespace {

constexpr int kShollPictureSide = 1024;

glm::vec3 PositionOf(const SWCP::Vertex& v)
{
    return glm::vec3(static_cast<float>(v.x), static_cast<float>(v.y), static_cast<float>(v.z));
}

bool IsUsableRadius(float r)
{
    return r > 0.0f && std::isfinite(r);
}

// Adds one to the count of every sphere in 1 .. counts.size() that the edge
// from distance dA to dB (in sphere spacings) crosses: with c = ceil(d), the
// spheres min(cA, cB) .. max(cA, cB) - 1. The range is cut to the spheres in
// float before any conversion, so infinite distances count up to the last
// sphere and a distance that is not a number counts nothing.
int64_t CountCrossings(float dA, float dB, std::vector<int32_t>& counts)
{
    const float cA = std::ceil(dA);
    const float cB = std::ceil(dB);
    const float first = std::max(std::min(cA, cB), 1.0f);
    const float last = std::min(std::max(cA, cB) - 1.0f, static_cast<float>(counts.size()));
    if (!(first <= last))
        return 0;
    for (int k = static_cast<int>(first); k <= static_cast<int>(last); ++k)
        ++counts[static_cast<size_t>(k - 1)];
    return static_cast<int64_t>(last) - static_cast<int64_t>(first) + 1;
}

} // namespace

void SWCManager::SetShollOrigin(int64_t id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_shollOrigin = id;
    m_hasShollOrigin = true;
}

SWCP::Vertex SWCManager::ShollOriginLocked() const
{
    const size_t at = m_hasShollOrigin ? m_vertexIndex.Find(m_shollOrigin) : VertexIndex::kNone;
    return at == VertexIndex::kNone ? SWCP::Vertex() : m_graph.vertices[at];
}

// The queries and the analysis run on the thread that edits, the only one
// that changes what they read: they need not wait for the drawing job.
SWCP::Vertex SWCManager::GetShollOrigin() const
{
    return ShollOriginLocked();
}

void SWCManager::SetShollRadius(float r)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_shollRadius = r;
    m_shollCount = 0;
    const int64_t component = m_hasShollOrigin ? ComponentOf(m_shollOrigin) : 0;
    const auto members = m_components.find(component);
    // Without a positive spacing there are no spheres, and nothing to divide.
    if (component == 0 || members == m_components.end() || !IsUsableRadius(r))
        return;
    const glm::vec3 origin = PositionOf(ShollOriginLocked());
    float farthest = 0.0f;
    for (int64_t id : members->second) {
        const size_t at = m_vertexIndex.Find(id);
        if (at != VertexIndex::kNone)
            farthest = std::max(farthest, glm::distance(origin, PositionOf(m_graph.vertices[at])));
    }
    // Compared before the conversion: a tiny r makes the quotient too large
    // for an int.
    const float spheres = std::ceil(farthest / r);
    if (spheres > static_cast<float>(kMaxShollSpheres)) {
        m_shollRadius = 0.0f;
        return;
    }
    m_shollCount = spheres >= 0.0f ? static_cast<int32_t>(spheres) : 0;
}

float SWCManager::GetShollRadius() const
{
    return m_shollRadius;
}

int32_t SWCManager::GetShollCount() const
{
    return m_shollCount;
}

void SWCManager::ComputeShollAnalysis(const std::string& units, std::shared_ptr<ISkeletonCapture> capture)
{
    std::string text;
    {
        const int64_t component = m_hasShollOrigin ? ComponentOf(m_shollOrigin) : 0;
        if (component == 0 || m_components.find(component) == m_components.end())
            return;
        const glm::vec3 origin = PositionOf(ShollOriginLocked());
        const float r = m_shollRadius;
        const bool spheres = IsUsableRadius(r);
        // After a new origin the count may be stale; rows go to the count.
        std::vector<int32_t> counts(spheres ? static_cast<size_t>(std::max(m_shollCount, 0)) : 0, 0);
        double length = 0.0;
        int64_t total = 0;
        const float perSpacing = spheres ? 1.0f / r : 0.0f;
        for (const auto& [a, b] : m_edgePairs) {
            if (m_links[b].component != component)
                continue;
            const glm::vec3 pA = PositionOf(m_graph.vertices[a]);
            const glm::vec3 pB = PositionOf(m_graph.vertices[b]);
            length += static_cast<double>(glm::distance(pA, pB));
            if (spheres)
                total += CountCrossings(glm::distance(origin, pA) * perSpacing,
                                        glm::distance(origin, pB) * perSpacing, counts);
        }

        text = "# Dendrite Length: ";
        AppendFixed(text, length, 6);
        text += units + "\r\n";
        text += "# Total Intersections: " + std::to_string(total) + "\r\n";
        text += "Sphere Number, Radius (" + (units.empty() ? std::string("units") : units) +
                "), Intersection Count\r\n";
        for (size_t k = 1; k <= counts.size(); ++k) {
            text += std::to_string(k) + ", ";
            AppendFixed(text, static_cast<double>(static_cast<float>(k) * r), 2);
            text += ", " + std::to_string(counts[k - 1]) + "\r\n";
        }
    }

    const std::string name = "sholl_" + SB::FileSystem::GenDateTimeSecStr();
    const std::string table = name + ".csv";
    // Each file is written beside its name and moved there when complete.
    bool opened = false;
    std::string reason;
    if (!SB::WriteWholeFileSafely(SB::FileSystem::GetWritePath(table, SB::Location::Documents), text, reason, &opened))
        Print(LOG_ERROR, opened ? "The Sholl table %s could not be written (%s); it is not written."
                                : "The Sholl table %s cannot be opened for writing (%s); it is not written.",
              table.c_str(), reason.c_str());

    if (!capture)
        return;
    const glm::ivec2 size(kShollPictureSide, kShollPictureSide);
    capture->SetPictureReceiver(size, [capture, size, picture = name + ".png"](Raster taken) {
        capture->SetIsThumbnailCapture(false);
        TaskManager::GetInstance().AddTask([capture, size, picture, taken](std::function<void()>&) {
            const std::vector<uint8_t> png = capture->EncodePNG(capture->Resize(taken, size));
            if (png.empty())
                return; // logged by the encoder
            std::string why;
            if (!SB::WriteWholeFileSafely(SB::FileSystem::GetWritePath(picture, SB::Location::Documents),
                                          std::string_view(reinterpret_cast<const char*>(png.data()), png.size()),
                                          why))
                Print(LOG_ERROR, "The Sholl picture %s cannot be written (%s).", picture.c_str(), why.c_str());
        });
    });
    capture->SetIsThumbnailCapture(true);
}
