// OctreeDriver: the two traversals that replace the level-of-detail choice
// of the render pass. Fixed resolution shows one level of the tree (the ROI
// tools edit masks at one uniform resolution); the high-quality capture
// draws every block of the deepest level, loading blocks between passes,
// for pictures and videos that must not show coarser blocks.
#include "volumerender/OctreeDriver.h"

#include "volumerender/DenseVoxelRenderer.h"
#include "volumerender/VolumeRenderHost.h"

#include "foundation/Log.h"
#include "foundation/SystemInfo.h"

#include <chrono>
#include <thread>

namespace {

// The pause after a capture pass in which no block arrived or was drawn: the
// store's loader threads get the processor instead of a loop that spins.
constexpr std::chrono::milliseconds kStalledPassPause(1);

} // namespace

void OctreeDriver::CollectFixedResolutionBlocks(int32_t node, const Box& box, std::set<int32_t>& nodes)
{
    if (node < 0 || static_cast<size_t>(node) >= m_leafNodes.size())
        return;
    if (NodeLevel(node) == m_maxLevel) {
        if (m_leafNodes[static_cast<size_t>(node)] && !m_absentBlocks[static_cast<size_t>(node)] &&
            m_blockSlots[static_cast<size_t>(node)].texture.HasData()) {
            m_drawList.push_back(DrawListEntry{box, node});
            nodes.insert(node);
        }
        return;
    }
    std::array<std::pair<int32_t, Box>, 8> children;
    const int32_t count = OrderedChildren(node, box, children);
    for (int32_t j = 0; j < count; ++j)
        CollectFixedResolutionBlocks(children[static_cast<size_t>(j)].first, children[static_cast<size_t>(j)].second,
                                     nodes);
}

void OctreeDriver::RenderFixedResolution(SB::Camera* camera)
{
    if (!camera || !m_transformation || m_nodeCount <= 0)
        return;
    m_lodCamera = *camera;
    std::set<int32_t> drawn;
    CollectFixedResolutionBlocks(0, m_transformation->GetBox(), drawn);
    // Only the level on view keeps video memory.
    UnloadAllExcept(drawn);

    const bool blockMasks = m_dvr && m_dvr->GetUseBlockMasks();
    for (DrawListEntry& entry : m_drawList) {
        if (GetBlockDistance(entry) >= kMaxBlockDistance)
            continue;
        if (!blockMasks) {
            DrawBlock(camera, entry.node, entry, nullptr);
            continue;
        }
        EnsureMaskBlock(entry.node);
        DrawBlock(camera, entry.node, entry, nullptr);
        m_maskSlots[static_cast<size_t>(entry.node)].Unbind();
    }
}

void OctreeDriver::CollectCaptureBlocks(int32_t node, const Box& box)
{
    if (node < 0 || node >= m_nodeCount)
        return;
    const int64_t firstChild = static_cast<int64_t>(m_treeK) * node + 1;
    const int64_t deepestLevelSize = ipow(m_treeK, m_project.GetPyramidHeight());
    const bool stops = firstChild >= m_nodeCount || m_leafNodes[static_cast<size_t>(node)];
    if (stops && node >= m_nodeCount - deepestLevelSize) {
        if (!m_capturedNodes.count(node))
            m_drawList.push_back(DrawListEntry{box, node});
        return;
    }
    std::array<std::pair<int32_t, Box>, 8> children;
    const int32_t count = OrderedChildren(node, box, children);
    for (int32_t j = 0; j < count; ++j)
        CollectCaptureBlocks(children[static_cast<size_t>(j)].first, children[static_cast<size_t>(j)].second);
}

void OctreeDriver::RenderHighQuality(SB::Camera* camera)
{
    m_capturedNodes.clear();
    if (!camera || !m_transformation || m_nodeCount <= 0)
        return;
    const Box data = m_transformation->GetBox();
    CollectCaptureBlocks(0, data);
    const size_t total = m_drawList.size();

    int32_t stalledPasses = 0;
    while (m_capturedNodes.size() != total) {
        const size_t capturedBefore = m_capturedNodes.size();
        for (DrawListEntry& entry : m_drawList) {
            const int32_t node = entry.node;
            if (m_capturedNodes.count(node))
                continue;
            // A block the project does not have would never arrive.
            if (m_absentBlocks[static_cast<size_t>(node)] || !m_project.DoesBlockExist(m_currentFrame, node)) {
                m_capturedNodes.insert(node);
                continue;
            }
            if (GetBlockDistance(entry) >= kMaxBlockDistance) {
                m_capturedNodes.insert(node);
                continue;
            }
            // Front to back: a nearer block still missing must come first.
            if (!m_blockSlots[static_cast<size_t>(node)].texture.HasData())
                break;
            DrawBlock(camera, node, entry, nullptr);
            m_capturedNodes.insert(node);
        }

        Update();
        const bool arrived = m_uploadsThisFrame.load() > 0;
        m_drawList.clear();
        if (m_core)
            m_core->KeepWindowResponsive();
        CollectCaptureBlocks(0, data);

        if (arrived || m_capturedNodes.size() != capturedBefore) {
            stalledPasses = 0;
            continue;
        }
        if (++stalledPasses >= m_captureStallLimit) {
            VXLOG_WARNING("High-quality capture of %s: no block arrived in %d passes; %zu of %zu blocks are missing.",
                          m_project.GetProjectName().c_str(), stalledPasses, total - m_capturedNodes.size(), total);
            // What did arrive behind the missing blocks is drawn after all,
            // out of order, so that only their own regions stay empty.
            for (DrawListEntry& entry : m_drawList) {
                if (GetBlockDistance(entry) >= kMaxBlockDistance ||
                    !m_blockSlots[static_cast<size_t>(entry.node)].texture.HasData())
                    continue;
                DrawBlock(camera, entry.node, entry, nullptr);
                m_capturedNodes.insert(entry.node);
            }
            return;
        }
        std::this_thread::sleep_for(kStalledPassPause);
    }
}
