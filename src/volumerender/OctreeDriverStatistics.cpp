// OctreeDriver: the GPU statistics passes. After the blocks of a frame are
// drawn, one compute pass runs over the same draw list: the intensity
// histogram, the colocalisation counters, the voxels of every mask id, the
// intensity along the ray caster's rays, or the trim of the masks by the
// current thresholds. Each block's counts are weighted by the full-resolution
// voxels one of its voxels stands for.
#include "volumerender/OctreeDriver.h"

#include "volumerender/DenseVoxelRenderer.h"
#include "volumerender/RenderSchemes.h"
#include "volumerender/StatisticsResults.h"
#include "volumerender/VolumeRenderHost.h"

#include "render/GL.h"
#include "render/Shader.h"

#include "foundation/ConfigManager.h"
#include "foundation/Log.h"
#include "foundation/SystemInfo.h"

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>

using ComputeSupport::ImageAccess;

namespace {

// RunStatisticsPass picks one of these values per call and hands it to the helpers as a plain int.
// The helpers treat any value they have no case for as the mask update, so a new pass needs its
// own case in PassName, in ClearStatisticsRequest and in the switches of RunStatisticsPass.
enum Pass : int { kNoPass = 0, kHistogramPass, kColocalisationPass, kMaskVolumePass, kRayCastPass, kMaskUpdatePass };

// One counter for each possible 16-bit value. It is the stride of a block's counters in the mask
// volume pass and the bin count of the histogram in mode 3. At four bytes a counter, each block
// costs 256 KiB.
constexpr uint64_t kStatisticsMaskValueCount = 65536;
constexpr uint32_t kRayCastBinding = 1;
constexpr uint32_t kColocalisationBinding = 2;
constexpr uint32_t kMaskVolumeBinding = 3;
constexpr uint32_t kHistogramBinding = 4;
constexpr uint32_t kStatisticsBlockUnit = 0;
constexpr int kStatisticsMaskUnit = 6;
// Caps the depth samples along a ray, because the ray buffer grows with rays times intervals times
// blocks.
constexpr int32_t kMaxRayIntervals = 512;
// The ray grid is widened by 12 rays on each side when it has room.
constexpr float kRayGridMargin = 24.0f;

const char* PassName(int pass)
{
    switch (pass) {
    case kHistogramPass: return "histogram";
    case kColocalisationPass: return "colocalisation";
    case kMaskVolumePass: return "mask-volume";
    case kRayCastPass: return "ray-cast";
    default: return "mask";
    }
}

// Whether `words` 32-bit words fit one storage block of this context, this
// process's address space and the shaders' 32-bit word indices; a refusal is
// logged.
bool FitsStorageBlock(int pass, uint64_t words, uint64_t limit)
{
    // Bytes become words by the division by 4. With a limit of 134217728 bytes, 33554432 words
    // fit, which is exactly 512 blocks of 65536 mask counters; a 513th block makes the request
    // fail.
    const uint64_t maxWords = std::min({limit / 4, uint64_t(std::numeric_limits<size_t>::max() / 4),
                                        uint64_t(std::numeric_limits<uint32_t>::max())});
    if (words <= maxWords)
        return true;
    Print(LOG_ERROR,
          "The %s pass needs a storage buffer of %llu words, more than the %llu bytes a storage block may hold "
          "here; the request is dropped.",
          PassName(pass), static_cast<unsigned long long>(words), static_cast<unsigned long long>(limit));
    return false;
}

// `words` zeros, or false (logged) when the memory cannot be had.
bool AssignZeros(std::vector<uint32_t>& out, uint64_t words, int pass)
{
    try {
        // The cast to size_t loses nothing because the callers ask FitsStorageBlock first, and
        // that bounds the count by a quarter of size_t's range. Assigning to a vector that is kept
        // between passes reuses its memory when it is large enough.
        out.assign(static_cast<size_t>(words), 0u);
        return true;
    } catch (const std::bad_alloc&) {
        Print(LOG_ERROR, "Not enough memory for the %s pass's %llu words; the request is dropped.", PassName(pass),
              static_cast<unsigned long long>(words));
        return false;
    }
}

void SetSliderUniforms(const SB::Shader& shader, const StatisticsResults::SliderUniforms& sliders)
{
    using namespace ComputeSupport;
    SetVec4(shader, "u_intensity", sliders.intensity);
    SetVec4(shader, "u_contrast", sliders.contrast);
    SetVec4(shader, "u_threshold_low", sliders.thresholdLow);
    SetVec4(shader, "u_threshold_high", sliders.thresholdHigh);
    SetVec4(shader, "u_window_low", sliders.windowLow);
    SetVec4(shader, "u_window_high", sliders.windowHigh);
}

// Full-resolution voxels one voxel of a block of `box` stands for.
float BlockWeight(const Box& box, const glm::ivec3& blockSize)
{
    const glm::vec3 extent = box.max - box.min;
    // The weight is the product of the per-axis ratios of box extent to voxel count. A box of 512
    // x 512 x 256 held by a block of 128 x 128 x 128 gives 4 * 4 * 2 = 32. An axis without voxels
    // makes the weight 0, so such a block adds nothing instead of dividing by zero.
    float weight = 1.0f;
    for (int axis = 0; axis < 3; ++axis)
        weight *= blockSize[axis] > 0 ? extent[axis] / static_cast<float>(blockSize[axis]) : 0.0f;
    return weight;
}

} // namespace

int32_t OctreeDriver::NodeLevel(int32_t node) const
{
    // Nodes are numbered breadth first: the children of n are n * k + 1 to n * k + k, so (n - 1) /
    // k is the parent. With k = 8, node 73 goes to 9, 1 and 0, which is level 3. A tree order of 1
    // or less yields level 0, which also keeps a zero out of the division.
    int32_t level = 0;
    for (int32_t n = node; n > 0 && m_treeK > 1; n = (n - 1) / m_treeK)
        ++level;
    return level;
}

void OctreeDriver::ClearStatisticsRequest(int pass)
{
    // Dropping the flag stops a request that cannot be met from being tried, and logged, again on
    // every frame. Requests for other passes stay set.
    switch (pass) {
    case kHistogramPass: m_statsRequested = false; break;
    case kColocalisationPass: m_colocRequested = false; break;
    case kMaskVolumePass: m_maskVolumesRequested = false; break;
    case kRayCastPass:
        m_castRaysRequested = false;
        // Of all the passes, only the ray cast records that it was refused; for the others a
        // lowered request flag is the whole trace.
        m_castRaysRefused = true;
        break;
    default: m_maskUpdateRequested = false; break;
    }
    m_maskBlockScales.reset();
    m_statsBuffer.Release();
}

void OctreeDriver::RunStatisticsPass()
{
    using namespace ComputeSupport;
    // At most one pass runs per call, and the first raised flag in this order wins. If a histogram
    // and a mask update are both requested, the trim waits for a later call in which the histogram
    // flag is down.
    const int pass = m_statsRequested          ? kHistogramPass
                     : m_colocRequested        ? kColocalisationPass
                     : m_maskVolumesRequested  ? kMaskVolumePass
                     : m_castRaysRequested     ? kRayCastPass
                     : m_maskUpdateRequested   ? kMaskUpdatePass
                                               : kNoPass;
    if (pass == kNoPass || !m_dvr || !m_transformation)
        return;
    // Every buffer holds one section per draw list entry, and the read-back functions take the
    // size of the list again, so the list must not change until the results are in. With an empty
    // list the colocalisation pass still completes and reports coefficients of 0.
    const uint64_t blocks = m_drawList.size();
    // Neither has anything to work on, and neither may fail for it: the
    // request waits for a frame that draws blocks.
    if (blocks == 0 && (pass == kRayCastPass || pass == kMaskUpdatePass))
        return;

    SB::Shader* shader = nullptr;
    switch (pass) {
    case kHistogramPass: shader = m_dvr->GetHistogramShader(); break;
    case kColocalisationPass: shader = m_dvr->GetColocalShader(); break;
    case kMaskVolumePass: shader = m_dvr->GetCountShader(); break;
    case kRayCastPass: shader = m_dvr->GetIntenVsDisShader(); break;
    default: shader = m_dvr->GetMaskShader(); break;
    }
    // The request flag stays up, so the pass is tried again on the next call.
    if (!shader)
        return;

    IVolumeRenderProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
    IROIManager* roi = project ? project->GetROIManager() : nullptr;
    RenderSchemes::Render* render = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr;
    const bool blockMasks = m_dvr->GetUseBlockMasks();
    const Box data = m_transformation->GetBox();
    const glm::vec3 extent = data.max - data.min;
    const uint64_t channels = static_cast<uint64_t>(std::clamp(static_cast<int>(m_project.GetChannelCount()), 1, 4));
    const uint64_t limit = MaxStorageBlockBytes();
    // The trailing parentheses zero the weights. An entry that the dispatch loop skips keeps
    // weight 0, and its counters then count for nothing.
    m_maskBlockScales.reset(new float[blocks]());

    // Buffer set-up.
    const uint64_t resolution = m_statsMode == 3 ? kStatisticsMaskValueCount : 256;
    switch (pass) {
    case kHistogramPass: {
        // The bins of all blocks come first, followed by one extra word per block. For 100 blocks,
        // 2 channels and 256 bins that is 51200 bins and 100 extra words, 51300 in all, with the
        // extra words starting at index 51200.
        const uint64_t words = blocks * (channels * resolution + 1);
        if (!FitsStorageBlock(pass, words, limit) || !AssignZeros(m_statsReadback, words, pass)) {
            ClearStatisticsRequest(pass);
            return;
        }
        m_statsBuffer.Create(m_statsReadback, kHistogramBinding);
        break;
    }
    case kColocalisationPass:
    case kMaskVolumePass: {
        // Three counters per block for the colocalisation against 65536 for the mask volumes: 300
        // blocks need 900 words in the first case and 19660800, about 79 MB, in the second. The
        // mask volumes are therefore far more likely to be refused.
        const uint64_t words = blocks * (pass == kColocalisationPass ? 3 : kStatisticsMaskValueCount);
        std::vector<uint32_t> zeros;
        if (!FitsStorageBlock(pass, words, limit) || !AssignZeros(zeros, words, pass)) {
            ClearStatisticsRequest(pass);
            return;
        }
        std::unique_ptr<uint32_t[]>& readback = pass == kColocalisationPass ? m_colocReadback : m_maskCountReadback;
        // The memory for the results is reserved before anything is dispatched, so a shortage
        // drops the request without GPU work. The non-throwing form makes the null test below
        // meaningful.
        readback.reset(new (std::nothrow) uint32_t[words]());
        if (!readback) {
            Print(LOG_ERROR, "Not enough memory for the %s pass; the request is dropped.", PassName(pass));
            ClearStatisticsRequest(pass);
            return;
        }
        m_statsBuffer.Create(zeros, pass == kColocalisationPass ? kColocalisationBinding : kMaskVolumeBinding);
        break;
    }
    case kRayCastPass: {
        IRayCaster* caster = project ? project->GetRayCaster() : nullptr;
        if (!caster) {
            ClearStatisticsRequest(pass);
            return;
        }
        if (!SetUpRayCast(*caster, limit)) {
            // Without the root block nothing is cast and the request waits;
            // a refused buffer has dropped it.
            m_maskBlockScales.reset();
            return;
        }
        break;
    }
    default:
        break;
    }

    SB::UseProgram(*shader);
    // Only histogram mode 0 follows the user's sliders; the other histogram modes count with
    // default ones. The remaining passes use the current render's sliders whenever there is a
    // render.
    const bool neutral = pass == kHistogramPass && m_statsMode != 0;
    if (neutral || !render)
        SetSliderUniforms(*shader, StatisticsResults::SliderUniforms());
    else
        SetSliderUniforms(*shader, StatisticsResults::FromRender(*render, render->IsOptionEnabled("COLORRGB")));
    // The mask restricts the count only while the ROI is locked. This has to come before the
    // switch below, because histogram mode 3 sets the same uniform back to 0.
    SetInt(*shader, "u_useMask", roi && roi->GetLocked() ? 1 : 0);
    SetUint(*shader, "u_maskID", m_maskID);
    SetFloat(*shader, "u_maskType", blockMasks ? 1.0f : 0.0f);

    switch (pass) {
    case kHistogramPass:
        SetInt(*shader, "u_channelCount", static_cast<int>(channels));
        // Index of the first of the per-block extra words. The product is formed in 64 bits, and
        // the narrowing loses nothing since FitsStorageBlock has already limited the whole buffer
        // to 32-bit word indices.
        SetUint(*shader, "u_offset", static_cast<unsigned>(channels * resolution * blocks));
        SetInt(*shader, "u_resolution", static_cast<int>(resolution));
        SetFloat(*shader, "u_valueRange", m_project.GetDataType() == ProjectIO::UINT8 ? 255.0f : 65535.0f);
        if (m_statsMode == 3)
            SetInt(*shader, "u_useMask", 0);
        else
            SetInt(*shader, "u_maskBlank", ConfigManager::GetBoolVariable("maskBlank") ? 1 : 0);
        break;
    case kColocalisationPass: {
        const glm::ivec2 pair = roi ? roi->GetColocChannels() : glm::ivec2(0, 1);
        SetInt(*shader, "u_chn1", pair.x);
        SetInt(*shader, "u_chn2", pair.y);
        break;
    }
    case kRayCastPass: {
        // Grid and transform are read after SetUpRayCast, which may have widened both. The project
        // cannot be null here: without one, the buffer set-up has already dropped the request and
        // returned.
        IRayCaster* caster = project->GetRayCaster();
        const glm::vec2 grid = caster->GetRayGridSize();
        // Each channel in use gets the same share and the rest stay at 0, so the weights sum to 1
        // and the shader gets a plain average. Two channels give 0.5, 0.5, 0, 0.
        glm::vec4 weights(0.0f);
        for (uint64_t c = 0; c < channels; ++c)
            weights[static_cast<int>(c)] = 1.0f / static_cast<float>(channels);
        SetInt(*shader, "u_disIntervalCount", m_rayIntervalCount);
        SetMat4(*shader, "u_boxITransform", glm::inverse(caster->GetTransform()));
        SetVec3(*shader, "u_objectDimensions", extent);
        SetVec2(*shader, "u_planeRes", grid);
        SetVec4(*shader, "u_weights", weights);
        break;
    }
    case kMaskUpdatePass: {
        // A single mask texture is bound once for all blocks. With block masks each node has its
        // own texture, which the dispatch loop binds instead.
        if (!blockMasks)
            BindMaskImage(2, m_dvr->GetMaskTexture().GetTextureID(), ImageAccess::WriteOnly);
        const DrawListEntry& first = m_drawList.front();
        SetIVec3(*shader, "u_rasterSize", m_blockSlots[first.node].texture.GetSize());
        SetIVec3(*shader, "u_rangeMin", glm::ivec3(-1));
        SetIVec3(*shader, "u_rangeMax", glm::ivec3(-1));
        SetInt(*shader, "u_colormap", 5);
        SetInt(*shader, "u_mask", kStatisticsMaskUnit);
        SetFloat(*shader, "u_positiveMask", 1.0f);
        SetInt(*shader, "u_cullOnly", 1);
        // In overlap mode an id is turned into a single bit, with id 1 at bit 0: id 5 becomes 1 <<
        // 4 = 16. Id 0 lands on bit 31, and id 33 wraps round to bit 0 again. Otherwise the id
        // itself is compared.
        const int cullValue = m_dvr->GetOverlapMode() ? static_cast<int>(1u << ((m_maskID + 31u) % 32u))
                                                       : static_cast<int>(m_maskID);
        SetInt(*shader, "u_cullValue", cullValue);
        if (render) {
            const std::pair<glm::vec4, glm::vec4> native = render->GetNativeThresholds(static_cast<int>(channels));
            SetVec4(*shader, "u_nativeThresholdLow", native.first);
            SetVec4(*shader, "u_nativeThresholdHigh", native.second);
            if (channels == 1)
                SetVec2(*shader, "u_nativeThreshold",
                        glm::clamp(render->GetNativeThreshold(0, false), glm::vec2(0.0f), glm::vec2(1.0f)));
        }
        SetInt(*shader, "u_cullPaint", 1);
        break;
    }
    default:
        break;
    }

    const bool roiOption = render && render->IsOptionEnabled("ROI");
    SetMat4(*shader, "u_roiITransform", roiOption ? m_dvr->GetRoiInverseTransform() : glm::mat4(1.0f));
    SetInt(*shader, "u_voxels", static_cast<int>(kStatisticsBlockUnit));
    SetInt(*shader, "u_mask", kStatisticsMaskUnit);
    SetInt(*shader, "u_overlapMask", m_dvr->GetOverlapMode() ? 1 : 0);

    const int32_t height = m_project.GetPyramidHeight();
    // The number of children per node as used for the ray weight. A block counts for all the
    // bottom-level blocks below it: in an octree of height 5, a block at level 3 stands for 8 to
    // the power 2 = 64 of them.
    const int32_t arity = m_treeK == 8 ? 8 : 4;
    for (size_t i = 0; i < m_drawList.size(); ++i) {
        const DrawListEntry& entry = m_drawList[i];
        // A skipped entry still uses up its index i, so the shader's u_listItem, the weights and
        // the counters of the other blocks stay aligned.
        if (entry.node < 0 || entry.node >= m_nodeCount)
            continue;
        VolumeTexture& texture = m_blockSlots[static_cast<size_t>(entry.node)].texture;
        texture.Bind(kStatisticsBlockUnit);
        if (blockMasks)
            EnsureMaskBlock(entry.node);
        SetInt(*shader, "u_listItem", static_cast<int>(i));
        SetVec3(*shader, "u_bbMin", NormalisedInBox(entry.box.min, data));
        SetVec3(*shader, "u_bbMax", NormalisedInBox(entry.box.max, data));
        bool dispatch = true;
        if (pass == kRayCastPass) {
            SetUint(*shader, "u_voxelWeight",
                    static_cast<unsigned>(ipow(arity, std::max(height - NodeLevel(entry.node), 0))));
        } else if (pass == kMaskUpdatePass) {
            if (blockMasks) {
                // A node that never had a mask block has nothing to trim.
                VolumeTexture& mask = m_maskSlots[static_cast<size_t>(entry.node)];
                dispatch = mask.HasData();
                if (dispatch) {
                    BindMaskImage(2, mask.GetTextureID(), ImageAccess::WriteOnly);
                    // Only blocks whose mask is really about to be written are noted as edited,
                    // and the note is made per node, so a repeated entry changes nothing.
                    m_editedMaskBlocks.insert(entry.node);
                }
            }
        } else {
            // Filled for the three passes whose counts are scaled on the CPU afterwards. The ray
            // cast hands its integer weight to the shader instead, and the mask update counts
            // nothing.
            m_maskBlockScales[i] = BlockWeight(entry.box, m_blockSize);
        }
        if (dispatch)
            DispatchOverVoxels(m_blockSize);
        texture.Unbind();
        if (blockMasks)
            m_maskSlots[static_cast<size_t>(entry.node)].Unbind();
    }

    switch (pass) {
    case kHistogramPass:
        ReadHistogram();
        break;
    case kColocalisationPass: {
        m_statsBuffer.Read(m_colocReadback.get(), 3 * blocks);
        m_statsBuffer.Release();
        // Weighting happens before the division, so a coarse block counts as much as the volume it
        // covers. Counts 10, 20, 40 at weight 1 and 5, 10, 10 at weight 8 sum to 50, 100, 120,
        // which gives coefficients of 0.5 and about 0.417. An empty denominator gives 0 rather
        // than NaN.
        double sums[3] = {0.0, 0.0, 0.0};
        for (uint64_t b = 0; b < blocks; ++b)
            for (uint64_t j = 0; j < 3; ++j)
                sums[j] += static_cast<double>(m_colocReadback[3 * b + j]) * m_maskBlockScales[b];
        m_colocCoefficients = glm::vec2(sums[1] > 0.0 ? static_cast<float>(sums[0] / sums[1]) : 0.0f,
                                        sums[2] > 0.0 ? static_cast<float>(sums[0] / sums[2]) : 0.0f);
        Print(LOG_INFO, "The coefficients are %.5f, %.5f", m_colocCoefficients.x, m_colocCoefficients.y);
        m_maskBlockScales.reset();
        m_colocReadback.reset();
        m_colocRequested = false;
        m_colocReady = true;
        break;
    }
    case kMaskVolumePass:
        ReadMaskVolumes();
        m_maskVolumesRequested = false;
        break;
    case kRayCastPass:
        ReadRayCastResults();
        m_castRaysRequested = false;
        break;
    default:
        FinishMaskUpdate();
        break;
    }
    // Runs for every pass that gets this far, including those whose read-back has already released
    // the buffer and the mask update, which creates none. Release must therefore stay harmless
    // when repeated.
    m_statsBuffer.Release();
    m_maskBlockScales.reset();
}

bool OctreeDriver::SetUpRayCast(IRayCaster& caster, uint64_t storageLimit)
{
    // Numbers grow from level to level, so the smallest one belongs to the coarsest level drawn.
    // The draw list must not be empty here, which the early return in RunStatisticsPass ensures.
    int32_t smallest = m_drawList.front().node;
    for (const DrawListEntry& entry : m_drawList)
        smallest = std::min(smallest, entry.node);
    const int32_t height = m_project.GetPyramidHeight();
    const int32_t levelsBelow = std::max(height - NodeLevel(smallest), 0);
    const glm::vec3 voxelSize = m_project.GetVoxelSize();
    // The ray spacing follows the voxels of the coarsest drawn block. At height 5 with a block at
    // level 2, three levels lie below it and a voxel counts as 8 times its full-resolution size.
    const glm::vec3 scaledVoxel = std::ldexp(1.0f, levelsBelow) * voxelSize;
    caster.SetRayGridFromVoxelSize(scaledVoxel);
    if (!m_blockSlots[0].texture.HasData())
        return false;

    caster.SetRayGridFromVoxelSize(scaledVoxel);
    glm::vec2 grid = caster.GetRayGridSize();
    const glm::mat4 unwidened = caster.GetTransform();
    const glm::vec2 unwidenedGrid = grid;
    // Without room for 24 more rays the grid stays as it is and no reprojection is set. With 200
    // rays, s is 224 / 200 = 1.12: the box grows by the same factor as the ray count, so the
    // distance between rays is kept.
    if (grid.x > 0.0f && grid.x <= caster.GetMaxRayGridSize() - kRayGridMargin) {
        // Widened about the box's own centre across the rays, so that the
        // measurement can crop a margin of rays on every side.
        const float s = (grid.x + kRayGridMargin) / grid.x;
        const glm::mat4 box = caster.GetTransform();
        const glm::vec3 t(box[3]);
        // Dividing each column by its length removes the box's scale and leaves its orientation,
        // so that the widening follows the box's own axes and not those of the surrounding space.
        glm::mat4 rotation(1.0f);
        for (int column = 0; column < 3; ++column) {
            const glm::vec3 axis(box[column]);
            const float length = glm::length(axis);
            rotation[column] = glm::vec4(length > 0.0f ? axis / length : glm::vec3(0.0f), 0.0f);
        }
        const glm::mat4 scale = glm::scale(glm::mat4(1.0f), glm::vec3(s, 1.0f, s));
        // Read from right to left: the box is moved to the origin, turned upright, scaled in x and
        // z, turned back and moved back. The y axis keeps its scale. The reprojection below
        // receives the box as it was before this step.
        const glm::mat4 widened = glm::translate(glm::mat4(1.0f), t) * rotation * scale * glm::inverse(rotation) *
                                  glm::translate(glm::mat4(1.0f), -t) * box;
        caster.SetReprojection(true, box);
        caster.SetTransform(widened);
        caster.SetRayGridSize(grid + kRayGridMargin);
    }

    const float depthFactor = m_treeK == 8 ? std::ldexp(1.0f, -levelsBelow) : 1.0f;
    const glm::vec3 firstColumn(caster.GetTransform()[0]);
    const glm::vec3 inVoxels(voxelSize.x != 0.0f ? firstColumn.x / voxelSize.x : 0.0f,
                             voxelSize.y != 0.0f ? firstColumn.y / voxelSize.y : 0.0f,
                             voxelSize.z != 0.0f ? firstColumn.z / voxelSize.z : 0.0f);
    // The box's first column is measured in voxels, after any widening. A length of 400 voxels in
    // an octree with three levels below gives 0.125 * 8 * 400 = 400 intervals; with two levels
    // below it would be 800 and is cut to 512.
    m_rayIntervalCount = std::min(kMaxRayIntervals,
                                  static_cast<int32_t>(std::lround(depthFactor * 8.0f * glm::length(inVoxels))));

    grid = caster.GetRayGridSize();
    const uint64_t rays = static_cast<uint64_t>(std::max(grid.x, 0.0f)) * static_cast<uint64_t>(std::max(grid.y, 0.0f));
    // Three words for each ray, interval and block. A grid of 224 x 224 rays with 400 intervals
    // already takes 60211200 words, about 241 MB, for one block, so a refusal is quite possible
    // here.
    const uint64_t words = 3 * rays * static_cast<uint64_t>(std::max(m_rayIntervalCount, 0)) * m_drawList.size();
    if (!FitsStorageBlock(kRayCastPass, words, storageLimit) || !AssignZeros(m_statsReadback, words, kRayCastPass)) {
        // No pass reads the widened grid back: the caster keeps its box,
        // its grid and no reprojection.
        caster.SetTransform(unwidened);
        caster.SetRayGridSize(unwidenedGrid);
        caster.SetReprojection(false, glm::mat4(1.0f));
        ClearStatisticsRequest(kRayCastPass);
        return false;
    }
    m_statsBuffer.Create(m_statsReadback, kRayCastBinding);
    return true;
}

void OctreeDriver::ReadMaskVolumes()
{
    const uint64_t blocks = m_drawList.size();
    if (m_maskCountReadback)
        m_statsBuffer.Read(m_maskCountReadback.get(), kStatisticsMaskValueCount * blocks);
    IVolumeRenderProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
    IROIManager* roi = project ? project->GetROIManager() : nullptr;
    // The volumes are cleared first because the loop below adds to them; otherwise the sums of an
    // earlier count would be carried along.
    if (m_maskVolumes)
        std::fill(m_maskVolumes.get(), m_maskVolumes.get() + kStatisticsMaskValueCount, 0.0f);
    if (roi)
        roi->SetAreMenusDirty(true, true);
    if (m_maskVolumes && m_maskCountReadback && m_maskBlockScales) {
        for (uint64_t b = 0; b < blocks; ++b) {
            // Each block owns a row of 65536 counters, indexed by mask id. If id 7 has 1000 voxels
            // in a block of weight 8 and 50 in one of weight 1, its volume is 8050.
            const uint32_t* counts = m_maskCountReadback.get() + b * kStatisticsMaskValueCount;
            for (uint64_t id = 0; id < kStatisticsMaskValueCount; ++id)
                m_maskVolumes[id] += static_cast<float>(counts[id]) * m_maskBlockScales[b];
        }
    }
    m_statsBuffer.Release();
    m_maskBlockScales.reset();
    m_maskCountReadback.reset();
    if (roi)
        roi->SetAreMenusDirty(true, true);
    // Comes last, when the volumes hold the finished sums and the large buffers have been given
    // back.
    if (project)
        project->CreateStackForMaskMVD();
}

void OctreeDriver::ReadRayCastResults()
{
    IVolumeRenderProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
    IRayCaster* caster = project ? project->GetRayCaster() : nullptr;
    if (!caster)
        return;
    const glm::vec2 grid = caster->GetRayGridSize();
    const uint64_t rays = static_cast<uint64_t>(std::max(grid.x, 0.0f)) * static_cast<uint64_t>(std::max(grid.y, 0.0f));
    const uint64_t intervals = static_cast<uint64_t>(std::max(m_rayIntervalCount, 0));
    const uint64_t words = 3 * rays * intervals * m_drawList.size();
    // Limited to what the buffer holds, so the read cannot run past its end if the grid or the
    // draw list has grown since the set-up.
    m_statsReadback.resize(static_cast<size_t>(std::min<uint64_t>(words, m_statsBuffer.GetWordCount())));
    m_statsBuffer.Read(m_statsReadback.data(), m_statsReadback.size());
    m_statsBuffer.Release();

    std::vector<std::vector<float>> tables[3];
    for (auto& table : tables)
        table.assign(static_cast<size_t>(rays), std::vector<float>(static_cast<size_t>(intervals), 0.0f));
    // The three values of a sample lie side by side, intervals run within a ray, and rays follow
    // each other. With 400 intervals, value 1 of ray 2 at interval 5 is word (2 * 400 + 5) * 3 + 1
    // = 2416. If too few words came back, the caster receives tables of zeros.
    if (m_statsReadback.size() >= 3 * rays * intervals) {
        for (uint64_t ray = 0; ray < rays; ++ray)
            for (uint64_t interval = 0; interval < intervals; ++interval)
                for (uint64_t j = 0; j < 3; ++j)
                    tables[j][ray][interval] =
                        static_cast<float>(m_statsReadback[(ray * intervals + interval) * 3 + j]);
    }
    caster->ReceiveRayProfiles(tables[0], tables[1], tables[2]);
    m_statsReadback.clear();
}
