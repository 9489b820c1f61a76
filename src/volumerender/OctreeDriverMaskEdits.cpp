// OctreeDriver: the edits of the per-block mask pyramid. The brush reaches
// each drawn block's mask block (UpdateMaskBlock); the edited blocks' parents
// are rebuilt from their children up to the root (PropagateMaskEdits); the
// mask pass of the statistics machinery ends in both, the mask file's index
// and the save queue (FinishMaskUpdate).
#include "volumerender/OctreeDriver.h"

#include "volumerender/detail/ComputeSupport.h"
#include "volumerender/DenseVoxelRenderer.h"
#include "volumerender/VolumeRenderHost.h"

#include "render/GL.h"
#include "render/Shader.h"

#include "foundation/Raster.h"

#include <algorithm>
#include <string>

using ComputeSupport::ImageAccess;

namespace {

constexpr uint32_t kMaskEditTextureUnit = 6;
constexpr int kMaxArity = 8;

} // namespace

void OctreeDriver::CreateMaskBlock(int32_t node)
{
    VolumeTexture texture;
    texture.Reset();
    texture.Upload(Raster::ConstructEmpty(Raster::R16, m_maskBlockSize));
    texture.Bind(kMaskEditTextureUnit);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    texture.Unbind();
    m_maskSlots[static_cast<size_t>(node)] = texture;
    AppendMaskBlock(node);
}

void OctreeDriver::UpdateMaskBlock(int32_t node, const Box& box, const Box& data, const Box& roi, bool erase)
{
    // The erase flag reaches the renderer through the same setting.
    (void)erase;
    if (!m_dvr || node < 0 || static_cast<size_t>(node) >= m_maskSlots.size() ||
        static_cast<size_t>(node) >= m_maskBlockFlags.size())
        return;
    if (m_maskBlockFlags[static_cast<size_t>(node)])
        return;
    m_maskBlockFlags[static_cast<size_t>(node)] = true;
    if (m_dvr->IsBlockOutsideBrush(box.min, box.max))
        return;

    if (!m_maskSlots[static_cast<size_t>(node)].HasData()) {
        if (!HasMaskRecord(node))
            ReserveMaskIndex();
        if (HasMaskRecord(node))
            LoadMaskBlocks(GetMaskBlockByteSize(), {node});
        else
            CreateMaskBlock(node);
    }
    ComputeSupport::BindMaskImage(0, m_maskSlots[static_cast<size_t>(node)].GetTextureID(), ImageAccess::ReadWrite);
    // A probe is answered once per pass: no further block is edited for it.
    if (m_dvr->EditMaskBlock(box, data, roi))
        ResetMaskBlockFlags(true);
    m_editedMaskBlocks.insert(node);
}

void OctreeDriver::PropagateMaskEdits(std::unordered_set<int32_t> nodes)
{
    if (nodes.empty() || m_treeK < 2 || m_maskSlots.empty())
        return;
    const int32_t k = m_treeK;
    std::unordered_set<int32_t> parents;
    for (int32_t n : nodes)
        parents.insert(n > 0 ? (n - 1) / k : 0);

    // The renderer's "MaskOctree.cs" program.
    SB::Shader* shader = m_dvr ? m_dvr->GetMaskOctreeShader() : nullptr;
    for (int32_t p : parents) {
        if (p < 0 || static_cast<size_t>(p) >= m_maskSlots.size())
            continue;
        VolumeTexture& parent = m_maskSlots[static_cast<size_t>(p)];
        // A parent already in memory keeps what it holds: the octants of
        // children not edited now, or its own edit when it is the root.
        if (!parent.HasData()) {
            if (!HasMaskRecord(p))
                ReserveMaskIndex();
            if (HasMaskRecord(p))
                LoadMaskBlocks(GetMaskBlockByteSize(), {p});
            else
                CreateMaskBlock(p);
        }
        ComputeSupport::BindMaskImage(0, parent.GetTextureID(), ImageAccess::ReadWrite);

        uint32_t bitMask = 0;
        std::vector<int32_t> bound;
        for (int32_t i = 0; i < k && i < kMaxArity; ++i) {
            const int64_t child = static_cast<int64_t>(k) * p + i + 1;
            if (child >= static_cast<int64_t>(m_maskSlots.size()) || !nodes.count(static_cast<int32_t>(child)))
                continue;
            VolumeTexture& slot = m_maskSlots[static_cast<size_t>(child)];
            slot.Bind(static_cast<uint32_t>(i));
            bound.push_back(static_cast<int32_t>(child));
            if (slot.HasData())
                bitMask |= 1u << i;
        }

        if (shader) {
            SB::UseProgram(*shader);
            ComputeSupport::SetUint(*shader, "u_sampleMode", 1u);
            ComputeSupport::SetUint(*shader, "u_bitMask", bitMask);
            ComputeSupport::SetInt(*shader, "u_treeK", k);
            for (int i = 0; i < kMaxArity; ++i)
                ComputeSupport::SetInt(*shader, ("u_mask" + std::to_string(i)).c_str(), i);
            ComputeSupport::DispatchOverVoxels(m_maskBlockSize);
        }
        for (int32_t child : bound)
            m_maskSlots[static_cast<size_t>(child)].Unbind();
        glActiveTexture(GL_TEXTURE0);
        m_editedMaskBlocks.insert(p);
    }
    if (!parents.count(0))
        PropagateMaskEdits(parents);
}

void OctreeDriver::FinishMaskUpdate()
{
    if (m_dvr && m_dvr->GetUseBlockMasks()) {
        PropagateMaskEdits(m_editedMaskBlocks);
        // Appends put blocks after the index; it goes back behind them.
        WriteMaskIndex();
        QueueEditedMaskBlocks();
    } else if (m_core) {
        if (IVolumeRenderProject* project = m_core->GetCurrentProject()) {
            if (IROIManager* roi = project->GetROIManager())
                roi->SaveRoiMask(false);
        }
    }
    m_maskUpdateRequested = false;
}
