// DenseVoxelRenderer: the mask pipeline. Edit requests only set fields; the
// compute passes here apply them: the per-frame pass of current-mask mode
// (brush, clear, probe, pair, or one dilation step), the queued edits of
// other users, the recount of the mask's voxels, and the edit of one octree
// mask block in block-mask mode.
#include "volumerender/DenseVoxelRenderer.h"

#include "volumerender/detail/ComputeSupport.h"

#include "render/GL.h"
#include "render/Shader.h"

#include "foundation/ConfigManager.h"

#include <algorithm>
#include <cmath>

using ComputeSupport::ImageAccess;

namespace {

constexpr int kDenseMasksMaskUnit = 6;
constexpr int kDilateDataUnit = 2;
// One slot for each value a 16-bit mask voxel can hold, 0 to 65535, so a mask value can index the
// counters directly.
constexpr uint32_t kDenseMaskValueCount = 65536;
constexpr uint32_t kProbeBinding = 5;
constexpr uint32_t kDilateCountBinding = 4;
constexpr uint32_t kCountBinding = 3;
constexpr int32_t kProbePair = 1;
constexpr int32_t kProbeClear = 2;
// Queued edits: bits 0 to 7 the id, bit 9 erase, bit 10 clear the id.
constexpr int32_t kQueuedIdBits = 0xFF;
constexpr int32_t kQueuedErase = 1 << 9;
constexpr int32_t kQueuedClear = 1 << 10;

// Mask voxels hold ids or bit sets, so blending neighbours would invent values: halfway between 2
// and 4 lies 3, a different mask. The filters are set on whatever texture is bound, hence the bind
// first.
void SetNearestFiltering(VolumeTexture& texture)
{
    texture.Bind(kDenseMasksMaskUnit);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    texture.Unbind();
}

bool IsUsableSize(const glm::ivec3& size)
{
    return size.x > 0 && size.y > 0 && size.z > 0;
}

// A zeroed probe-count buffer on its binding: one counter per mask value.
void StartProbeCounts(ComputeSupport::StorageBuffer& counts)
{
    counts.Create(std::vector<uint32_t>(kDenseMaskValueCount, 0u), kProbeBinding);
}

// Must follow the dispatch that fills the counters. It copies them back, frees the buffer and
// returns the winning value, or 0 when the probe met no masked voxel.
uint16_t FinishProbeCounts(ComputeSupport::StorageBuffer& counts)
{
    std::vector<uint32_t> values(kDenseMaskValueCount, 0u);
    counts.Read(values.data(), values.size());
    counts.Release();
    return DenseVoxelRenderer::MostFrequentMaskID(values.data(), values.size());
}

} // namespace

// Without overlap the id is the voxel value, cut to 16 bits. With overlap each id owns one bit, so
// id 1 gives 1, id 5 gives 16 and id 16 gives 32768. Ids outside 1 to 16 have no bit and give 0.
uint16_t DenseVoxelRenderer::MaskValueOf(uint32_t id, bool overlap)
{
    if (!overlap)
        return static_cast<uint16_t>(id);
    return id >= 1 && id <= 16 ? static_cast<uint16_t>(1u << (id - 1)) : 0;
}

// Index 0 is skipped because it stands for unmasked voxels, which would usually win. The
// comparison is strict, so a tie goes to the lowest value: counts of 90, 4, 7, 7 return 2. With no
// count above zero the result is 0.
uint16_t DenseVoxelRenderer::MostFrequentMaskID(const uint32_t* counts, size_t count)
{
    uint16_t best = 0;
    uint32_t bestCount = 0;
    // The cap keeps each index within 16 bits, so the cast below cannot wrap.
    const size_t end = std::min<size_t>(count, kDenseMaskValueCount);
    for (size_t value = 1; value < end; ++value) {
        if (counts[value] > bestCount) {
            best = static_cast<uint16_t>(value);
            bestCount = counts[value];
        }
    }
    return best;
}

// --- Set-up ----------------------------------------------------------------------

void DenseVoxelRenderer::ResetMask(bool keep)
{
    if (!IsUsableSize(m_maskSize))
        return;
    // Even when the raster is kept, the upload below replaces the texture's contents, including
    // what the compute passes wrote there in the meantime. A missing raster is created empty
    // whatever the caller asked for.
    if (!keep || !m_maskRaster)
        m_maskRaster = std::make_shared<Raster>(Raster::ConstructEmpty(Raster::R16, m_maskSize));
    if (m_maskTexture.GetTextureID() == 0)
        m_maskTexture.Reset();
    m_maskTexture.Upload(*m_maskRaster);
    SetNearestFiltering(m_maskTexture);
}

void DenseVoxelRenderer::ResetOverlapMaskTexture(bool full)
{
    // A 4x4x4 texture serves as long as no pass needs the second mask. The passes that do need it
    // compare its size with the mask's and call this again with full set.
    const glm::ivec3 size = full && IsUsableSize(m_maskSize) ? m_maskSize : glm::ivec3(4);
    if (m_overlapTexture.GetTextureID() == 0)
        m_overlapTexture.Reset();
    m_overlapTexture.Upload(Raster::ConstructEmpty(Raster::R16, size));
    SetNearestFiltering(m_overlapTexture);
}

// --- Edit requests ---------------------------------------------------------------

void DenseVoxelRenderer::Paint(const glm::vec3& position, float radius, bool erase, int32_t brushType)
{
    // Only fields are written, so strokes requested before the next pass overwrite each other and
    // the last one is applied.
    m_maskPassPending = true;
    m_hasRoiMask = true;
    m_brushPosition = position;
    m_brushRadius = radius;
    m_erase = erase;
    // The brush type travels in the last element of the rotation matrix and reaches the shader
    // through u_iCubeRotation. Assigning the whole matrix afterwards would lose it.
    m_cubeRotation[3][3] = static_cast<float>(brushType);
}

void DenseVoxelRenderer::ClearMaskID(uint16_t id)
{
    // The value doubles as the request flag: the passes treat any non-zero value as a clear and
    // zero as none.
    m_clearMaskValue = MaskValueOf(id, m_overlapMode);
    m_maskPassPending = true;
    m_hasRoiMask = true;
}

void DenseVoxelRenderer::ProbeMask(const glm::vec3& position, float radius, int32_t mode)
{
    // Unlike Paint, a probe does not declare that a mask exists. In current-mask mode it therefore
    // stays pending until something else sets m_hasRoiMask.
    m_probeRequested = true;
    m_probePairMode = mode == kProbePair;
    m_probeClearMode = mode == kProbeClear;
    // Only the second id is forgotten. The first is the result of an earlier plain probe, still in
    // m_probedMaskID, and without it the pair probe ends after one pass.
    if (m_probePairMode)
        m_pairedMaskID = 0;
    m_brushPosition = position;
    m_brushRadius = radius;
    m_maskPassPending = true;
}

void DenseVoxelRenderer::SetIDPair(uint32_t first, uint32_t second)
{
    if (first == 0)
        return;
    m_pairRequested = true;
    m_requestedPair[0] = first;
    m_requestedPair[1] = second;
    m_maskPassPending = true;
}

void DenseVoxelRenderer::RequestDilation(int32_t channel, const glm::vec2& thresholds)
{
    // The dilation is a cycle of three states, one per call of RunMaskPass: 1 prepares the second
    // texture, 2 dilates, 3 runs the closing pass and recounts, then 1 again. State 0 means idle.
    // A new request restarts at 1.
    m_dilateState = 1;
    m_dilateChannel = channel;
    m_dilateThresholds = thresholds;
}

void DenseVoxelRenderer::SetDilateCountLimit(uint16_t maskValue)
{
    // Before any count pass there is no count to limit to.
    if (maskValue == 0 || maskValue >= m_maskIDCounts.size()) {
        m_hasDilateCountLimit = false;
        return;
    }
    // The limit is a snapshot: later recounts do not move it. A negative count is raised to 0
    // first, since -1 would otherwise convert to 4294967295.
    m_dilateCountLimit = static_cast<uint32_t>(std::max(m_maskIDCounts[maskValue], 0));
    m_hasDilateCountLimit = true;
}

// --- Current-mask mode -------------------------------------------------------------

void DenseVoxelRenderer::SetBrushUniforms(const SB::Shader& shader) const
{
    using namespace ComputeSupport;
    SetVec3(shader, "u_position", m_brushPosition);
    // Reciprocal of the data's extent, so 200 gives 0.005. An empty or negative axis gets 0 rather
    // than an infinity.
    glm::vec3 scale(0.0f);
    for (int axis = 0; axis < 3; ++axis)
        scale[axis] = m_dataExtent[axis] > 0.0f ? 1.0f / m_dataExtent[axis] : 0.0f;
    SetVec3(shader, "u_scale", scale);
    SetFloat(shader, "u_radius", m_brushRadius);
    SetInt(shader, "u_erase", m_erase ? 1 : 0);
    SetInt(shader, "u_eraseCurrent", ConfigManager::GetBoolVariable("eraseCurrentMask") ? 1 : 0);
    // Uniforms keep their values between dispatches, so a clear run earlier with the same program
    // would still be switched on without this.
    SetInt(shader, "u_clear", 0);
    SetUint(shader, "u_maskID", m_currentMaskValue);
    SetMat4(shader, "u_roiTransform", m_roiTransform);
    SetMat4(shader, "u_iCubeRotation", m_cubeRotation);
}

void DenseVoxelRenderer::RunMaskPass()
{
    // In this mode the edits go through EditMaskBlock, one block at a time.
    if (m_useBlockMasks)
        return;
    // With no mask there is nothing to edit; the texture is only bound for sampling, and pending
    // requests stay pending.
    if (!m_hasRoiMask) {
        m_maskTexture.Bind(kDenseMasksMaskUnit);
        return;
    }
    // A size change starts over with an empty mask, because voxels of the old grid have no place
    // in the new one.
    if (m_maskTexture.GetSize() != m_maskSize)
        ResetMask(false);
    // A pending edit goes before the dilation, which then waits in its current state for a later
    // call.
    if (m_maskPassPending)
        RunEditPass();
    else if (m_dilateState != 0)
        RunDilationStep();
}

void DenseVoxelRenderer::RunEditPass()
{
    using namespace ComputeSupport;
    // Worked out before the clear value is consumed below; taken later, a clear would no longer
    // ask for the second texture.
    const bool second = m_pairRequested || m_probeRequested || m_clearMaskValue != 0;
    // Lowered before the work, because a probe's answer at the end of this pass may raise it again
    // for a follow-up pass.
    m_maskPassPending = false;
    if (!m_carveShader)
        return;

    BindMaskImage(0, m_maskTexture.GetTextureID(), ImageAccess::ReadWrite);
    StorageBuffer probeCounts;
    if (m_probeRequested)
        StartProbeCounts(probeCounts);

    const SB::Shader& shader = *m_carveShader;
    SB::UseProgram(shader);
    SetInt(shader, "u_overlap", m_overlapMode ? 1 : 0);
    if (m_clearMaskValue != 0) {
        SetInt(shader, "u_clear", 1);
        SetUint(shader, "u_maskID", m_clearMaskValue);
        // Consumed here, so one request clears once.
        m_clearMaskValue = 0;
    } else {
        SetBrushUniforms(shader);
    }
    SetInt(shader, "u_probe", m_probeRequested ? 1 : 0);
    // The third component tells an explicit pair from a probe's: SetIDPair(3, 7) sends (3, 7, 1),
    // while the second pass of a pair probe sends (3, 7, 0). A probe takes precedence over a
    // requested pair.
    glm::uvec3 pair(0u);
    if (m_probeRequested)
        pair = glm::uvec3(m_probedMaskID, m_pairedMaskID, 0u);
    else if (m_pairRequested)
        pair = glm::uvec3(m_requestedPair[0], m_requestedPair[1], 1u);
    SetUVec3(shader, "u_idPair", pair);
    SetInt(shader, "u_meshCut", 0);

    // Plain brush strokes skip this, so they never force the full-size second texture to be
    // allocated.
    if (second) {
        if (m_overlapTexture.GetSize() != m_maskSize)
            ResetOverlapMaskTexture(true);
        BindMaskImage(1, m_overlapTexture.GetTextureID(), ImageAccess::ReadWrite);
        m_pairRequested = false;
    }

    DispatchOverVoxels(m_maskSize);
    if (!m_probeRequested)
        return;

    const uint16_t found = FinishProbeCounts(probeCounts);
    if (m_probePairMode) {
        // The first pass finds the second id; a second pass with both ids
        // pairs them and ends the probe.
        if (m_probedMaskID == 0 || m_pairedMaskID != 0) {
            m_probeRequested = false;
        } else {
            // m_probeRequested deliberately stays set when an id is found. With 3 probed earlier
            // and 7 found now, the next pass still runs as a probe, sends both ids, and ends at
            // the branch above.
            m_pairedMaskID = found;
            if (found != 0)
                m_maskPassPending = true;
            else
                m_probeRequested = false;
        }
    } else if (m_probeClearMode) {
        // The probe must be off before the clear is queued, or the follow-up pass would probe
        // again instead of only clearing.
        m_probeRequested = false;
        m_probeClearMode = false;
        m_pairedMaskID = found;
        if (found != 0)
            ClearMaskID(found);
    } else {
        m_probeRequested = false;
        // This is also the first id for a later pair probe; 0 means nothing was hit.
        m_probedMaskID = found;
    }
}

void DenseVoxelRenderer::RunDilationStep()
{
    using namespace ComputeSupport;
    if (!m_dilationAllowed) {
        m_dilateState = 0;
        return;
    }
    if (m_overlapTexture.GetSize() != m_maskSize)
        ResetOverlapMaskTexture(true);
    // The state is left alone, so the step is tried again on the next call.
    if (!m_dilateShader)
        return;

    const SB::Shader& shader = *m_dilateShader;
    SB::UseProgram(shader);
    SetInt(shader, "u_dilate", m_dilateState == 2 ? 1 : 0);
    const glm::ivec3 rasterSize = m_maskRaster ? m_maskRaster->GetSize() : m_maskSize;
    // The last valid index on each axis: a size of 256 gives 255.
    SetIVec3(shader, "u_maxCoords", rasterSize - 1);

    if (m_dilateState == 2) {
        // The shader starts from the latest recount, which lets it compare running totals with the
        // limit. Resizing guarantees a slot for every mask value even before the first recount.
        std::vector<int32_t> counts = m_maskIDCounts;
        counts.resize(kDenseMaskValueCount, 0);
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, m_countBuffer.GetId());
        glBufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(counts.size() * sizeof(int32_t)),
                     counts.data(), GL_DYNAMIC_READ);
        glBindBufferBase(GL_SHADER_STORAGE_BUFFER, kDilateCountBinding, m_countBuffer.GetId());
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
        SetUint(shader, "u_countLimit", m_dilateCountLimit);
        SetInt(shader, "u_hasCountLimit", m_hasDilateCountLimit ? 1 : 0);
        // The image units are swapped against state 1: the second texture is now on 0 and the mask
        // on 1.
        BindMaskImage(1, m_maskTexture.GetTextureID(), ImageAccess::ReadWrite);
        BindMaskImage(0, m_overlapTexture.GetTextureID(), ImageAccess::ReadWrite);
        const bool currentOnly = ConfigManager::GetBoolVariable("dilateCurrentMask");
        const int dirLock = ConfigManager::GetIntVariable("dilateDirLock");
        // Each region's texture gets its own dispatch over the whole mask, with the box uniforms
        // placing it. With no regions nothing is dispatched, yet the state still advances.
        for (const ROIBlockEntry& entry : m_dilateRegions) {
            glActiveTexture(GL_TEXTURE0 + kDilateDataUnit);
            glBindTexture(GL_TEXTURE_3D, entry.texture);
            SetMat4(shader, "u_roiTransform", m_roiTransform);
            SetVec3(shader, "u_bbMin", glm::vec3(entry.minX, entry.minY, entry.minZ));
            SetVec3(shader, "u_bbMax", glm::vec3(entry.maxX, entry.maxY, entry.maxZ));
            SetVec2(shader, "u_thresholds", m_dilateThresholds);
            SetInt(shader, "u_channel", m_dilateChannel);
            SetUint(shader, "u_maskID", currentOnly ? m_currentMaskValue : 0u);
            SetInt(shader, "u_dirLock", dirLock);
            SetInt(shader, "u_voxels", kDilateDataUnit);
            DispatchOverVoxels(m_maskSize);
            glActiveTexture(GL_TEXTURE0 + kDilateDataUnit);
            glBindTexture(GL_TEXTURE_3D, 0);
        }
        glActiveTexture(GL_TEXTURE0);
        m_dilateState = 3;
        return;
    }
    if (m_dilateState == 1) {
        BindMaskImage(0, m_maskTexture.GetTextureID(), ImageAccess::ReadWrite);
        BindMaskImage(1, m_overlapTexture.GetTextureID(), ImageAccess::ReadWrite);
        DispatchOverVoxels(m_maskSize);
        m_dilateState = 2;
        return;
    }
    // The closing pass keeps the bindings of state 2 but runs with u_dilate at 0. Going back to
    // state 1 makes the growth continue, round after round, until m_dilationAllowed is false. The
    // recount gives the next round up-to-date totals.
    BindMaskImage(1, m_maskTexture.GetTextureID(), ImageAccess::ReadWrite);
    BindMaskImage(0, m_overlapTexture.GetTextureID(), ImageAccess::ReadWrite);
    DispatchOverVoxels(m_maskSize);
    m_dilateState = 1;
    CountMaskVoxels();
}

void DenseVoxelRenderer::CountMaskVoxels()
{
    using namespace ComputeSupport;
    // The zeros are uploaded as the shader's starting counters. If the count shader is missing
    // they also remain as the result.
    m_maskIDCounts.assign(kDenseMaskValueCount, 0);
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, m_countBuffer.GetId());
    glBufferData(GL_SHADER_STORAGE_BUFFER, static_cast<GLsizeiptr>(m_maskIDCounts.size() * sizeof(int32_t)),
                 m_maskIDCounts.data(), GL_DYNAMIC_READ);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, kCountBinding, m_countBuffer.GetId());
    if (!m_countShader) {
        glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
        return;
    }

    m_maskTexture.Bind(kDenseMasksMaskUnit);
    const SB::Shader& shader = *m_countShader;
    SB::UseProgram(shader);
    // Both samplers read the mask itself, so no data volume is needed for counting. The uniforms
    // that follow are neutral: the full unit box, an identity transform and ranges from 0 to 1.
    SetInt(shader, "u_voxels", kDenseMasksMaskUnit);
    SetInt(shader, "u_mask", kDenseMasksMaskUnit);
    SetVec3(shader, "u_bbMin", glm::vec3(0.0f));
    SetVec3(shader, "u_bbMax", glm::vec3(1.0f));
    SetMat4(shader, "u_roiITransform", glm::mat4(1.0f));
    SetInt(shader, "u_listItem", 0);
    SetInt(shader, "u_overlapMask", 0);
    SetVec4(shader, "u_intensity", glm::vec4(1.0f));
    SetVec4(shader, "u_contrast", glm::vec4(1.0f));
    SetVec4(shader, "u_threshold_low", glm::vec4(0.0f));
    SetVec4(shader, "u_threshold_high", glm::vec4(1.0f));
    SetVec4(shader, "u_window_low", glm::vec4(0.0f));
    SetVec4(shader, "u_window_high", glm::vec4(1.0f));
    DispatchOverVoxels(m_maskTexture.GetSize());

    glBindBuffer(GL_SHADER_STORAGE_BUFFER, m_countBuffer.GetId());
    // Reading back makes the CPU wait until the GPU has finished counting.
    glGetBufferSubData(GL_SHADER_STORAGE_BUFFER, 0,
                       static_cast<GLsizeiptr>(m_maskIDCounts.size() * sizeof(int32_t)), m_maskIDCounts.data());
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, kCountBinding, 0);
}

// Empties the queue in order, with one pass per operation because the edit fields hold a single
// request. The passes read the local user's erase flag, clear value and current mask, so these are
// borrowed for each operation and put back at the end.
void DenseVoxelRenderer::ProcessMaskQueue()
{
    const bool savedErase = m_erase;
    const uint16_t savedClear = m_clearMaskValue;
    const uint16_t savedCurrent = m_currentMaskValue;
    while (!m_maskQueue.empty()) {
        const QueuedMaskOperation operation = m_maskQueue.front();
        m_maskQueue.pop_front();
        m_cubeRotation = operation.rotation;
        m_maskPassPending = true;
        m_hasRoiMask = true;
        m_brushPosition = glm::vec3(operation.positionAndRadius);
        m_brushRadius = operation.positionAndRadius.w;
        // Flags of 0x205 mean erase with id 5, and 0x403 means clear id 3. In overlap mode id 5
        // becomes the value 16.
        const uint16_t value = MaskValueOf(static_cast<uint32_t>(operation.flags & kQueuedIdBits), m_overlapMode);
        if (operation.flags & kQueuedClear) {
            m_clearMaskValue = value;
        } else {
            // A clear the local user has pending would otherwise turn this stroke into a clear; it
            // is restored after the loop.
            m_clearMaskValue = 0;
            m_currentMaskValue = value;
        }
        m_erase = (operation.flags & kQueuedErase) != 0;
        RunMaskPass();
    }
    m_erase = savedErase;
    m_clearMaskValue = savedClear;
    m_currentMaskValue = savedCurrent;
}

// --- Block-mask mode -----------------------------------------------------------------

bool DenseVoxelRenderer::IsBlockOutsideBrush(const glm::vec3& boxMin, const glm::vec3& boxMax)
{
    // A probe answered earlier in this pass: the rest of the frame's blocks
    // wait for the rerun.
    if (m_maskPassRerun)
        return true;
    // The rerun of a pass edits every block.
    if (m_maskPassAllBlocks)
        return false;
    // The test box reaches beyond the radius by the square root of two: a radius of 10 covers
    // about 14.14 to each side. A brush at 45 then ends at 59.14 and misses a block starting at
    // 60. Boxes that merely touch count as outside.
    const float reach = m_brushRadius * 1.4142135f;
    const glm::vec3 brushMin = m_brushPosition - reach;
    const glm::vec3 brushMax = m_brushPosition + reach;
    for (int axis = 0; axis < 3; ++axis) {
        if (brushMin[axis] >= boxMax[axis] || boxMin[axis] >= brushMax[axis])
            return true;
    }
    return false;
}

// Runs one dispatch for one block. It returns true only when that dispatch answered a probe;
// ordinary strokes and clears return false, as does a missing shader.
bool DenseVoxelRenderer::EditMaskBlock(const Box& block, const Box& data, const Box& roi)
{
    using namespace ComputeSupport;
    if (!m_maskOctreeShader)
        return false;
    StorageBuffer probeCounts;
    if (m_probeRequested)
        StartProbeCounts(probeCounts);

    const SB::Shader& shader = *m_maskOctreeShader;
    SB::UseProgram(shader);
    SetInt(shader, "u_overlap", m_overlapMode ? 1 : 0);
    SetUint(shader, "u_sampleMode", 0u);
    if (m_clearMaskValue != 0) {
        // The value stays for the other blocks of the pass; the end of the
        // all-blocks pass ends the clear.
        SetInt(shader, "u_clear", 1);
        SetUint(shader, "u_maskID", m_clearMaskValue);
    } else {
        SetVec3(shader, "u_bbMin", NormalisedInBox(block.min, data));
        SetVec3(shader, "u_bbMax", NormalisedInBox(block.max, data));
        // Only the lower corner is rounded, outwards to a whole unit: 12.7 becomes 12.
        SetVec3(shader, "u_roibbMin", NormalisedInBox(glm::floor(roi.min), data));
        SetVec3(shader, "u_roibbMax", NormalisedInBox(roi.max, data));
        SetBrushUniforms(shader);
    }
    SetInt(shader, "u_probe", m_probeRequested ? 1 : 0);
    // The ids are sent only in the pass over all blocks; before that the shader gets zeros.
    SetUVec2(shader, "u_idPair",
             m_maskPassAllBlocks ? glm::uvec2(m_probedMaskID, m_pairedMaskID) : glm::uvec2(0u));
    DispatchOverVoxels(m_maskSize);
    if (!m_probeRequested)
        return false;

    const uint16_t found = FinishProbeCounts(probeCounts);
    if (m_probePairMode) {
        if (m_probedMaskID == 0 || m_pairedMaskID != 0) {
            m_probePairMode = false;
        } else {
            m_pairedMaskID = found;
            // Finding nothing, or the same id again, leaves nothing to pair. Otherwise the rerun
            // flag makes IsBlockOutsideBrush skip the remaining blocks of this pass, and the
            // pairing happens in the rerun.
            if (found == 0 || found == m_probedMaskID)
                m_probePairMode = false;
            else
                m_maskPassRerun = true;
        }
    } else if (m_probeClearMode) {
        m_probeClearMode = false;
        if (found != 0) {
            // The found id is queued as a clear, and the rerun carries it to every block, not just
            // those under the brush.
            m_maskPassPending = true;
            m_hasRoiMask = true;
            m_clearMaskValue = MaskValueOf(found, m_overlapMode);
            m_maskPassRerun = true;
        }
    } else {
        m_probedMaskID = found;
    }
    // The first block to run the probe settles it, even when it found nothing.
    m_probeRequested = false;
    return true;
}

// --- Meshing -------------------------------------------------------------------------

SB::Shader* DenseVoxelRenderer::PrepareMaskForMeshing(const MaskMeshing& settings)
{
    using namespace ComputeSupport;
    // Returns null when there is no program to use. Otherwise the program is left in use with its
    // settings applied, and the caller borrows a pointer that the renderer still owns.
    if (!m_maskShader)
        return nullptr;
    const SB::Shader& shader = *m_maskShader;
    SB::UseProgram(shader);
    SetInt(shader, "u_overlapMask", settings.overlapMask ? 1 : 0);
    SetInt(shader, "u_useColorMap", settings.useColorMap ? 1 : 0);
    SetVec2(shader, "u_nativeThreshold", settings.nativeThreshold);
    SetInt(shader, "u_cullPaint", 0);
    // Without the colour map these uniforms keep whatever an earlier call set, and u_useColorMap
    // is 0.
    if (settings.useColorMap) {
        // The program keeps a value per channel; the pre-pass reads the
        // meshed channel's, so every component carries it.
        SetVec4(shader, "u_contrast", glm::vec4(settings.contrast));
        SetVec4(shader, "u_intensity", glm::vec4(settings.intensity));
        SetVec2(shader, "u_threshold", settings.threshold);
        SetVec2(shader, "u_window", settings.window);
    }
    return m_maskShader.get();
}
