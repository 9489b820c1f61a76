// The per-frame drawing of SWCManager: the skeleton as lit cylinders and
// spheres of the glow renderer, and the Sholl spheres around their origin.
#include "skeletons/SWCManager.h"

#include "skeletons/SkeletonHost.h"

#include "render/GeometryRenderer.h"

#include "foundation/ConfigManager.h"
#include "foundation/Palette.h"
#include "foundation/PoolSlices.h"
#include "foundation/TaskManager.h"

#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include <array>
#include <cmath>
#include <functional>

namespace {

constexpr glm::ivec4 kProofreadVisited(90, 90, 90, 255);
constexpr glm::ivec4 kProofreadUnvisited(160, 93, 27, 255);
constexpr glm::ivec4 kProofreadReadyNode(90, 20, 255, 255);
constexpr int kShollAlpha = 25;

// Vertices beyond a build that the application thread may add to the
// renderer in a frame without the list growing.
constexpr size_t kApplicationRoom = 4096;
// Several slices per thread, so that a helper that starts late leaves its
// share to the others instead of holding up the build.
constexpr size_t kDrawSlices = 16;

// The palette with alpha 255, looked up once per build instead of once per
// vertex end: a build colours millions of them.
class PaletteTable {
public:
    PaletteTable()
    {
        for (int i = 0; i < SB::kPaletteSize; ++i)
            m_colours[i] = GetPaletteColorIntRGBA(i);
    }
    // The entry as GetPaletteColorInt wraps `index`.
    const glm::ivec4& operator[](int64_t index) const
    {
        const uint64_t wrapped = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(index)));
        return m_colours[wrapped % SB::kPaletteSize];
    }

private:
    std::array<glm::ivec4, SB::kPaletteSize> m_colours;
};

// The skeleton transform's size factor: the length of the transform applied
// to (1, 1, 1), divided by sqrt(3).
float TransformSizeFactor(const glm::mat4& m)
{
    const glm::vec3 diagonal(m[0][0] + m[1][0] + m[2][0], m[0][1] + m[1][1] + m[2][1], m[0][2] + m[1][2] + m[2][2]);
    return std::sqrt((diagonal.x * diagonal.x + diagonal.y * diagonal.y + diagonal.z * diagonal.z) * 0.33333334f);
}

} // namespace

void SWCManager::Update(GeometryRenderer* renderer, const ISkeletonScene* scene, float dt)
{
    (void)dt;
    if (!renderer)
        return;
    if (!m_show) {
        // Nothing of an earlier build comes back through a keep-persistent
        // clear.
        renderer->MarkPersistent();
        return;
    }
    std::unique_lock<std::mutex> lock = TryLockSkeleton();
    if (!lock.owns_lock()) {
        // An edit holds the skeleton: this frame shows none, and the
        // project's per-frame clear must not bring back an earlier build's
        // counts over the emptied lists.
        renderer->MarkPersistent();
        return;
    }

    m_loopControl = ConfigManager::GetBoolVariable("loopControl");
    m_componentColoring = ConfigManager::GetBoolVariable("componentColoring");
    if (scene && ConfigManager::GetBoolVariable("cutSWC"))
        renderer->SetClipPlanes(scene->GetCutPlanes(), scene->GetCutPlaneCount());
    else
        renderer->ClearClipPlanes();

    const float projectScale = scene ? scene->GetScaleFactor() : 1.0f;
    const float s = projectScale * TransformSizeFactor(m_transform);
    const std::vector<SWCP::Vertex>& vertices = m_graph.vertices;
    if (vertices.empty()) {
        lock.unlock();
        renderer->MarkPersistent();
        return;
    }

    static const PaletteTable palette;
    const bool proofreading = m_proofreadMode;
    const bool byComponent = m_componentColoring;
    const auto colourAt = [&](size_t at) -> const glm::ivec4& {
        if (proofreading)
            return vertices[at].visited ? kProofreadVisited : kProofreadUnvisited;
        return byComponent ? palette[m_links[at].component % 255] : palette[vertices[at].type];
    };
    const glm::mat4 transform = m_transform;
    // The transform's columns, applied inline: the matrix product is a
    // call per vertex otherwise.
    const glm::vec3 column0(transform[0]), column1(transform[1]), column2(transform[2]), column3(transform[3]);
    const auto place = [&](const SWCP::Vertex& v) {
        return column0 * static_cast<float>(v.x) + column1 * static_cast<float>(v.y) +
               column2 * static_cast<float>(v.z) + column3;
    };

    // Each vertex is placed and coloured once, in list order, as the
    // renderer stores it; the edges then copy their ends from those
    // vertices instead of from the vertex list and the component table.
    // Without proofreading the spheres are those vertices, built straight
    // into the renderer.
    const auto makeVertex = [&](size_t at) {
        return GeometryRenderer::MakeVertex(place(vertices[at]), vertices[at].radius * s, colourAt(at));
    };
    // One growth of the vertex list for the whole build, with room for the
    // geometry the application thread adds to the renderer after the
    // skeleton each frame: a list that grew there would be copied, and its
    // new pages touched, on that thread (tens to hundreds of milliseconds at
    // a million vertices). Room that is never written costs no memory.
    const size_t build = 2 * m_edgePairs.size() + vertices.size() + static_cast<size_t>(m_shollCount);
    renderer->ReserveVertices(build + build / 8 + kApplicationRoom);
    if (!proofreading) {
        // Large builds are filled in slices on the pool's workers as well;
        // each vertex and edge is written by exactly one of them, so the
        // lists are the same as from one thread.
        GeometryRenderer::SliceRunner run;
        const size_t helpers = m_drawHelpers;
        if (helpers > 0 && vertices.size() >= m_drawSlicedFrom)
            run = [helpers](size_t count, const std::function<void(size_t, size_t)>& fill) {
                PoolSlices::Run(TaskManager::GetInstance(), count, kDrawSlices, helpers, fill);
            };
        const size_t firstSphere = renderer->GetVertices().size();
        // The colour choice is made once per build, not per vertex.
        const auto addSpheres = [&](const auto& colour) {
            renderer->AddSWCSpheresFrom(
                vertices.size(),
                [&](size_t at) {
                    return GeometryRenderer::MakeVertex(place(vertices[at]), vertices[at].radius * s, colour(at));
                },
                run);
        };
        if (byComponent)
            addSpheres([&](size_t at) -> const glm::ivec4& { return palette[m_links[at].component % 255]; });
        else
            addSpheres([&](size_t at) -> const glm::ivec4& { return palette[vertices[at].type]; });
        renderer->AddSWCCylindersBetween(firstSphere, m_edgePairs.data(), m_edgePairs.size(), run);
    } else {
        std::vector<GlowVertex>& ends = m_drawnEnds;
        ends.resize(vertices.size());
        for (size_t at = 0; at < vertices.size(); ++at)
            ends[at] = makeVertex(at);
        renderer->AddSWCCylinders(ends.data(), m_edgePairs.data(), m_edgePairs.size());
        for (size_t at = 0; at < vertices.size(); ++at) {
            const SWCP::Vertex& vertex = vertices[at];
            const auto node = m_contracted.find(vertex.id);
            if (node == m_contracted.end())
                renderer->AddSWCSpheres(&ends[at], 1);
            else if (node->second.isVisited)
                renderer->AddVertex(place(vertex), 2.0f * vertex.radius * s, kProofreadVisited);
            else if (node->second.isReady)
                renderer->AddVertex(place(vertex), 2.0f * vertex.radius * s, kProofreadReadyNode);
        }
        renderer->CommitSWCSpheres();
    }

    // The spheres follow the skeleton transform like the vertices: centred
    // on the transformed origin and sized with s (the same picture as the
    // project scale alone while the transform is the identity).
    if (m_shollCount > 0) {
        const glm::vec3 origin = place(ShollOriginLocked());
        for (int32_t n = m_shollCount; n >= 1; --n)
            renderer->AddVertex(origin, s * m_shollRadius * static_cast<float>(n),
                                glm::ivec4(glm::ivec3(palette[n]), kShollAlpha));
        renderer->CommitPoints();
    }
    lock.unlock();
    renderer->MarkPersistent();
}
