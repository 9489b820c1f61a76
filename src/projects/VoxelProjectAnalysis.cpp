// The analysis actions of a volume project: statistics requests to the
// octree driver's GPU passes and what the driver hands back, mask statistics
// for the scatter plot, meshing from masks and intensity classes, mask
// dilation, automatic counting, and the estimate of each channel's total
// grey value made when a project opens.
#include "projects/VoxelProject.h"

#include "projects/MultiplayerHost.h"
#include "projects/ProjectHost.h"
#include "projects/RayCaster.h"

#include "volumerender/DenseVoxelRenderer.h"
#include "volumerender/RenderSchemes.h"
#include "volumerender/StatisticsResults.h"
#include "meshes/MeshManager.h"
#include "annotations/CountingPointManager.h"
#include "annotations/ROIManager.h"
#include "analysis/AutoCounterDisField.h"
#include "projectstore/DBAccessor.h"
#include "projectstore/ProjectIO.h"
#include "foundation/ConfigManager.h"
#include "foundation/Log.h"
#include "foundation/MemoryReserver.h"
#include "foundation/Raster.h"

#include <glm/common.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>

namespace {

// Turns user actions into requests to the octree driver and handles what comes back. The
// histogram, colocalisation, ray and mask-volume calls only place a request; SetMaskID combines
// several after telling each holder of the mask id. Mask statistics go round through
// m_maskStatisticsQueue: CreateStackForMaskMVD fills it, and UpdateMaskMVD adds one row per id and
// redraws the plot once the queue is empty. Both meshing paths pass MeshManagerForNewJob, which
// turns down a second job, and then have the renderer prepare the shader. EstimateTotalGrayValue
// stands apart: it reads one block synchronously and stores its result in the project database.
constexpr const char* kWaitingMessage = "[[[[[[[[[[[[[[Waiting on previous tasks.]]]]]]]]]]]]]]";
// The lowest threshold the automatic counter starts with: one step of 8 bits.
constexpr float kLowestCountThreshold = 0.003921569f;

// Six decimals, so 0.5 becomes "0.500000". Text beyond 63 characters is cut off by snprintf, not
// written past the buffer.
std::string AnalysisFixed(double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%f", value);
    return text;
}

// The native threshold of the render for `channel`, clamped to [0, 1].
glm::vec2 ClampedNativeThreshold(const RenderSchemes::Render* render, int channel, bool perChannel)
{
    // Without a render the full range 0 to 1 stands in, which excludes no normalised intensity.
    const glm::vec2 native = render ? render->GetNativeThreshold(channel, perChannel) : glm::vec2(0.0f, 1.0f);
    return glm::clamp(native, glm::vec2(0.0f), glm::vec2(1.0f));
}

} // namespace

// --- Statistics requests ---

void VoxelProject::CreateHistogram()
{
    IMenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr;
    ITablet* tablet = m_core ? m_core->GetTablet() : nullptr;
    // Either display is enough. Without a core both pointers are null and no pass is requested.
    const bool menuShowsIt = menus && menus->IsTopState(IMenuStateMachine::kTransferFunctionMenu);
    const bool tabletShowsIt = tablet && tablet->IsShown() && tablet->GetCurrentPage() == ITablet::kHistogramPage;
    if (menuShowsIt || tabletShowsIt)
        m_octree.RequestHistogram(true, 0, false);
}

// Narrower than CreateHistogram: an open transfer-function menu alone does not trigger a pass
// here.
void VoxelProject::UpdateHistogram()
{
    ITablet* tablet = m_core ? m_core->GetTablet() : nullptr;
    if (tablet && tablet->IsShown() && tablet->GetCurrentPage() == ITablet::kHistogramPage)
        m_octree.RequestHistogram(true, 0, false);
}

void VoxelProject::AutoWindow()
{
    // The second argument tells the driver what the histogram is for: 0 for plain display, 1 here
    // for new window sliders, 2 in AutoThreshold, 3 in CreateMeshByIntensity for the list of
    // intensity classes.
    m_octree.RequestHistogram(true, 1, false);
    // The pass runs at a later draw, so fractions set right after the request are still in place
    // when its result is evaluated.
    m_octree.SetAutoWindowFractions(StatisticsResults::kAutoWindowFractions);
}

void VoxelProject::AutoThreshold()
{
    m_octree.RequestHistogram(true, 2, false);
}

void VoxelProject::CalculateColoc()
{
    ITablet* tablet = m_core ? m_core->GetTablet() : nullptr;
    if (tablet && tablet->IsShown() && tablet->GetCurrentPage() == ITablet::kColocalisationPage &&
        GetChannelCount() > 1)
        m_octree.RequestColocalisation(true);
}

void VoxelProject::CastRays()
{
    m_octree.RequestCastRays(true);
}

IRayCaster* VoxelProject::GetRayCaster()
{
    // The qualified name matters: an unqualified call would find this override again and recurse
    // without end.
    return BaseProject::GetRayCaster();
}

// --- Mask statistics ---

void VoxelProject::SetMaskID(uint16_t id, bool recompute)
{
    // The ROI manager, the driver and the renderer each keep the mask id. All three are set before
    // any request below, so that the passes measure the new mask and not the previous one.
    if (m_roiManager)
        m_roiManager->SetMaskID(id);
    m_octree.SetMaskID(id);
    if (m_denseVoxelRenderer)
        m_denseVoxelRenderer->SetMaskID(id);
    if (recompute) {
        m_octree.RequestMaskVolumes(true);
        CreateHistogram();
    } else {
        // This is the volume recorded by an earlier mask-volume pass; without `recompute` it is
        // not measured again.
        const float volume = m_octree.GetMaskVolume(id);
        // NaN needs its own test because NaN != 0 is true, which would send a mask without a
        // usable volume into a histogram pass.
        if (volume != 0.0f && !std::isnan(volume)) {
            CreateHistogram();
        } else {
            // Nothing to measure: the empty statistics are shown at once.
            m_octree.ResetStatistics();
            // No pass follows on this path to report a result, so the cleared statistics are
            // marked ready by hand.
            m_octree.SetStatsReady(true);
        }
    }
    CalculateColoc();
}

MVD::DataSource VoxelProject::GetCurrentMultivariateDataSource() const
{
    const IMultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
    const int source = client ? client->GetWorldState().Get<uint8_t>(StateSync::GlobalBlock::MVDSource) : 0;
    // Only 1 and 2 are accepted from the shared state. Any other value, such as 7, and a missing
    // client both give None, so the cast cannot produce an unlisted source.
    return source == 1 || source == 2 ? static_cast<MVD::DataSource>(source) : MVD::DataSource::None;
}

void VoxelProject::CreateStackForMaskMVD()
{
    // The assignment replaces the queue, so ids left over from an earlier run are dropped and not
    // measured along with the new ones.
    if (GetCurrentMultivariateDataSource() == MVD::DataSource::MaskStatistics)
        m_maskStatisticsQueue = m_octree.GetUsedMaskIDs();
}

std::vector<std::string> VoxelProject::MaskStatisticsRow(uint16_t id, float volume,
                                                        const std::vector<glm::vec4>& histogram, int channels,
                                                        double factor, const glm::vec4& averages)
{
    // All four channels are summed whatever `channels` says; the limit applies only when the row
    // is written.
    double sums[kMaxChannels] = {0.0, 0.0, 0.0, 0.0};
    double variances[kMaxChannels] = {0.0, 0.0, 0.0, 0.0};
    for (int c = 0; c < kMaxChannels; ++c) {
        // Fraction times `factor` times bin number. With factor 100, a fraction of 0.25 in bin 10
        // and 0.75 in bin 20 give 250 + 1500 = 1750.
        for (size_t i = 0; i < histogram.size(); ++i)
            sums[c] += static_cast<double>(histogram[i][c]) * factor * static_cast<double>(i);
        // Without any intensity the spread is not defined; it shows as 0.
        if (sums[c] == 0.0)
            continue;
        for (size_t i = 0; i < histogram.size(); ++i) {
            const double d = static_cast<double>(i) - static_cast<double>(averages[c]);
            variances[c] += static_cast<double>(histogram[i][c]) * factor * d * d / sums[c];
        }
    }

    // The column order is fixed: id, volume, then low, high, sum, mean and deviation for each
    // channel. Two channels make 2 + 2 * 5 = 12 columns, and the plot's dataset has to match that
    // layout.
    std::vector<std::string> row{std::to_string(id), AnalysisFixed(volume)};
    for (int c = 0; c < std::clamp(channels, 0, kMaxChannels); ++c) {
        // The limits start crossed over so that the first occupied bin sets both. Voxels in bins
        // 10 and 20 give 10 and 20; a channel without voxels keeps 255 and 0.
        double low = 255.0, high = 0.0;
        for (size_t i = 0; i < histogram.size(); ++i) {
            if (histogram[i][c] > 0.0f) {
                low = std::min(low, static_cast<double>(i));
                high = std::max(high, static_cast<double>(i));
            }
        }
        row.push_back(AnalysisFixed(low));
        row.push_back(AnalysisFixed(high));
        row.push_back(AnalysisFixed(sums[c]));
        row.push_back(AnalysisFixed(static_cast<double>(averages[c])));
        row.push_back(AnalysisFixed(variances[c] > 0.0 ? std::sqrt(variances[c]) : 0.0));
    }
    return row;
}

void VoxelProject::UpdateMaskMVD(uint16_t id, std::vector<glm::vec4>& histogram)
{
    const glm::vec3 dimensions = m_roiManager ? m_roiManager->GetROIDimensions() : glm::vec3(1.0f);
    // The number of voxels in the ROI box, which turns histogram fractions into counts. Widening
    // the first operand makes the whole product double; a float would lose whole voxels above
    // 2^24. Without an ROI manager the factor is 1 and the sums stay fractions.
    const double factor = static_cast<double>(dimensions.x) * dimensions.y * dimensions.z;
    const std::vector<std::string> row = MaskStatisticsRow(id, m_octree.GetMaskVolume(id), histogram,
                                                           GetChannelCount(), factor, m_octree.GetAverageIntensity());

    // Looked up with find because operator[] would insert an empty entry for a plot that was never
    // made.
    const auto plot = m_multivariateDataMap.find(MVD::DataSource::MaskStatistics);
    if (plot == m_multivariateDataMap.end() || !plot->second)
        return;
    MVD::Dataset dataset = plot->second->GetDataset();
    dataset.AddRow(std::to_string(id), row);
    plot->second->SetDataset(dataset);
    // The draw removes an id from the queue before its result arrives here, so an empty queue
    // means this was the last row. Rebuilding only then spares one rebuild per mask id.
    if (m_maskStatisticsQueue.empty())
        plot->second->Rebuild();
}

// --- Meshing ---

MeshManager* VoxelProject::MeshManagerForNewJob()
{
    MeshManager* meshes = GetMeshManager();
    // A project that is not the current one leaves without a message; only a running job is
    // logged.
    if (!m_isCurrent || !meshes)
        return nullptr;
    // The request is dropped, not queued: both callers return on null, and the job has to be asked
    // for again.
    if (meshes->GetHasRunningTasks()) {
        Print(LOG_INFO, "%s", kWaitingMessage);
        return nullptr;
    }
    // The box to mesh is the ROI's.
    if (m_roiManager)
        meshes->SetRoiForMarchingCubes(m_roiManager->GetNormalizedRoiForMarchingCubes());
    return meshes;
}

void VoxelProject::CreateMesh()
{
    MeshManager* meshes = MeshManagerForNewJob();
    if (!meshes)
        return;
    RenderSchemes::Render* render = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr;
    const int channels = GetChannelCount();
    const int channel = meshes->GetMeshingChannel();

    DenseVoxelRenderer::MaskMeshing mask;
    mask.overlapMask = m_denseVoxelRenderer && m_denseVoxelRenderer->GetOverlapMode();
    // A true useColorMap implies that a render exists, which is why the block below may
    // dereference it without another check.
    mask.useColorMap = render && render->IsOptionEnabled("COLORMAP");
    // Thresholds are taken per channel only when the project has more than one channel.
    mask.nativeThreshold = ClampedNativeThreshold(render, channel, channels > 1);
    // The channel comes from the mesh manager and indexes four-component sliders, so it is checked
    // first. Outside 0 to 3 the slider fields keep the defaults of MaskMeshing.
    if (mask.useColorMap && channel >= 0 && channel < kMaxChannels) {
        // The sliders the render lacks count as neutral.
        const StatisticsResults::SliderUniforms sliders = StatisticsResults::FromRender(*render, channels > 1);
        mask.contrast = sliders.contrast[channel];
        mask.intensity = sliders.intensity[channel];
        mask.threshold = glm::vec2(sliders.thresholdLow[channel], sliders.thresholdHigh[channel]);
        mask.window = glm::vec2(sliders.windowLow[channel], sliders.windowHigh[channel]);
    }
    SB::Shader* program = m_denseVoxelRenderer ? m_denseVoxelRenderer->PrepareMaskForMeshing(mask) : nullptr;
    meshes->CreateMeshes(m_meshSet, this, program, m_octree.GetUsedMaskIDs(), m_currentFrameId);
}

void VoxelProject::CreateMeshByIntensity()
{
    MeshManager* meshes = MeshManagerForNewJob();
    if (!meshes)
        return;
    // The method runs in two rounds. Without a list it requests the listing pass and returns; the
    // driver then calls it again, and that second round starts the meshing.
    if (!m_octree.GetSegmentIDsReady()) {
        m_octree.RequestHistogram(true, 3, false);
        return;
    }
    // Cleared only in the round that has the list, so the flag survives the first round's early
    // return.
    meshes->SetIntensityMeshFlag(false);
    // A local vector, so the shift below leaves the driver's own list alone. Class 5 becomes 5 *
    // 256 = 1280 and class 255 becomes 65280, which still fits 16 bits.
    std::vector<uint16_t> ids = m_octree.GetSegmentIDs();
    // Intensity classes of 8-bit data become 16-bit mask values.
    if (m_project.GetImplementation() && m_project.GetDataType() == ProjectIO::UINT8)
        for (uint16_t& id : ids)
            id = static_cast<uint16_t>(id << 8);
    // Uses up the list: the next call requests a fresh one and does not mesh classes from an older
    // frame.
    m_octree.SetSegmentIDsReady(false);
    // Default settings, so the current render's thresholds and sliders play no part here, unlike
    // in CreateMesh.
    SB::Shader* program = m_denseVoxelRenderer
                              ? m_denseVoxelRenderer->PrepareMaskForMeshing(DenseVoxelRenderer::MaskMeshing())
                              : nullptr;
    meshes->CreateMeshes(m_meshSet, this, program, ids, m_currentFrameId);
}

void VoxelProject::CreateMeshCallBack()
{
    ConfigManager::SetBoolVariable("positiveMask", false);
    // The setting is saved even when no mesh is made afterwards, so it outlasts this session.
    ConfigManager::SaveConfig();
    if (m_core && !m_core->ShouldUseVirtualDisplay())
        CreateMesh();
}

// --- Masks ---

void VoxelProject::DilateMasks(bool start)
{
    const std::shared_ptr<DenseVoxelRenderer> renderer = m_denseVoxelRenderer;
    if (!renderer)
        return;
    // Stopping comes before the other checks, so it works without a mask and in any dilation
    // state.
    if (!start) {
        renderer->ResetDilateState();
        return;
    }
    // State 0 means that no dilation is in progress. A second start is ignored, so changed
    // thresholds or another channel take effect only after a stop.
    if (!renderer->GetHasRoiMask() || renderer->GetDilateState() != 0)
        return;
    const int channel = m_roiManager ? m_roiManager->GetMaskDilateChannel() : 0;
    const RenderSchemes::Render* render = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr;
    renderer->RequestDilation(channel, ClampedNativeThreshold(render, channel, GetChannelCount() > 1));
}

void VoxelProject::AllowMaskDilation(bool allow)
{
    const std::shared_ptr<DenseVoxelRenderer> renderer = m_denseVoxelRenderer;
    if (renderer)
        renderer->SetAllowDilation(allow);
}

// --- Automatic counting ---

void VoxelProject::TiledConvolution(bool asynchronous)
{
    // Tests whether a counter exists, not whether it is still working: a finished one also blocks
    // a new run until ResetAutoCounter drops it.
    if (m_autoCounter) {
        Print(LOG_INFO, "========== Auto counter running. ==========");
        return;
    }
    const RenderSchemes::Render* render = m_renderSchemes ? m_renderSchemes->GetCurrentRender() : nullptr;
    const int channel = ConfigManager::GetIntVariable("autoCountChn");
    const float native = render ? render->GetNativeThreshold(channel, GetChannelCount() > 1).x : 0.0f;
    // A native value of 0, also used when there is no render, is raised to 1/255, and 1.5 is
    // lowered to 1.
    const float threshold = std::clamp(native, kLowestCountThreshold, 1.0f);
    // Stored before Run, so that GetAutoCounter already finds it while a synchronous run does all
    // its work inside that call. A null result leaves the member empty and a later call can try
    // again.
    m_autoCounter = CreateAutoCounter(threshold, asynchronous);
    if (m_autoCounter)
        m_autoCounter->Run();
}

std::shared_ptr<AutoCounter> VoxelProject::CreateAutoCounter(float threshold, bool asynchronous)
{
    // The setup below dereferences the manager, so there is no counter without one.
    if (!m_countingPointManager)
        return nullptr;
    CountingVolume volume;
    volume.blockSize = m_project.GetBlockSize();
    volume.dimensions = m_project.GetProjectDimensions();
    volume.voxelSize = m_project.GetVoxelSize();
    volume.pyramidHeight = m_project.GetPyramidHeight();
    volume.arity = m_project.GetTreeK();
    const ROIManager* roi = GetROIManager();
    // The values are matched to the fields of Setup by position, so their order must follow its
    // declaration. Without an ROI manager both corners of the box are zero.
    return std::make_shared<AutoCounterDisField>(AutoCounterDisField::Setup{
        m_octree, *m_countingPointManager, m_tasks, roi ? roi->GetMin() : glm::vec3(0.0f),
        roi ? roi->GetMax() : glm::vec3(0.0f), volume, threshold, asynchronous});
}

bool VoxelProject::AreClimbersDone() const
{
    // No counter counts as done, so callers that wait on this do not hang when counting was never
    // started.
    if (!m_autoCounter)
        return true;
    return m_countingPointManager && m_countingPointManager->GetDrawTempPoints();
}

// --- Opening ---

namespace {

// The 8 bytes of a little-endian unsigned 64-bit value.
std::string EncodeUInt64(uint64_t value)
{
    // Built by shifting, so the stored bytes do not depend on the machine's byte order. The value
    // 258 gives the bytes 2, 1 and six zeros.
    std::string bytes(8, '\0');
    for (size_t i = 0; i < 8; ++i)
        bytes[i] = static_cast<char>((value >> (8 * i)) & 0xff);
    return bytes;
}

// Adds every voxel's channel values of a tightly interleaved row to `sums`.
template <typename T>
void AddRow(const uint8_t* row, int voxels, int channels, uint64_t* sums)
{
    // The caller must pick T to match the stored data type. `channels` is also the stride, so it
    // has to equal the number of values stored per voxel.
    const T* values = reinterpret_cast<const T*>(row);
    for (int v = 0; v < voxels; ++v)
        for (int c = 0; c < channels; ++c) {
            const T value = values[v * channels + c];
            // Converting NaN or an out-of-range float to an unsigned integer is undefined in C++,
            // so the range is tested first; NaN fails the comparisons. 3.7 adds 3, while 0.9 and
            // -2 add nothing.
            if constexpr (std::is_floating_point_v<T>)
                // Truncated; what no unsigned total can hold counts nothing.
                sums[c] += (value >= T(1) && value < T(18446744073709551616.0)) ? static_cast<uint64_t>(value) : 0;
            else
                sums[c] += static_cast<uint64_t>(value);
        }
}

} // namespace

void VoxelProject::EstimateTotalGrayValue()
{
    if (!m_project.GetImplementation() || m_project.GetBlockSize() == glm::ivec3(0))
        return;
    ProjectIO::DBAccessor db = m_project.GetDBAccessor();
    // The first channel's entry stands for all four, because they are written together at the end.
    // Its presence makes later openings skip the read.
    const std::string firstKey = std::string(kEstimatedGrayLevelName) + "1";
    std::string stored;
    if (db.GetRaw(firstKey, stored))
        return;

    // One read on this thread: the root block, or a definite nothing.
    const int channels = std::clamp(GetChannelCount(), 0, kMaxChannels);
    const ProjectIO::DataType type = m_project.GetDataType();
    const Raster::DataType rasterType = ProjectIO::DataTypeAndChannelToRasterType(type, m_project.GetChannelCount());
    const glm::ivec3 blockSize = m_project.GetBlockSize();
    const uint64_t voxels = uint64_t(blockSize.x) * uint64_t(blockSize.y) * uint64_t(blockSize.z);
    // Room for twice the block's bytes: 64 x 64 x 64 voxels of one byte are 262144 bytes, so
    // 524288 are reserved. The reservation is moved into the read and must not be used here
    // afterwards.
    MemoryReservation reservation =
        m_project.GetReserver().MakeReservation(2 * uint64_t(Raster::GetBytesPerVoxel(rasterType)) * voxels);
    const Raster root = m_project.GetBlockSynchronous(0, 0, std::move(reservation), false);
    // Leaving before anything is stored means that the next opening tries again.
    if (!root.Valid() || !root.GetData()) {
        VXLOG_ERROR("Cannot estimate the total gray values of \"%s\": its root block cannot be read.",
                    m_projectPath.string().c_str());
        return;
    }

    uint64_t sums[kMaxChannels] = {0, 0, 0, 0};
    const glm::ivec3 size = root.GetSize();
    bool supported = true;
    for (int z = 0; z < size.z && supported; ++z)
        for (int y = 0; y < size.y && supported; ++y) {
            const uint8_t* row = root.GetScanLinePtr(y, z, true);
            switch (type) {
            case ProjectIO::UINT8: AddRow<uint8_t>(row, size.x, channels, sums); break;
            case ProjectIO::UINT16: AddRow<uint16_t>(row, size.x, channels, sums); break;
            case ProjectIO::UINT32: AddRow<uint32_t>(row, size.x, channels, sums); break;
            case ProjectIO::FLOAT: AddRow<float>(row, size.x, channels, sums); break;
            case ProjectIO::HALF_FLOAT:
                // Said once, not once per value: a block has many.
                VXLOG_ERROR("Cannot compute average gray values for half float data.");
                // The flag ends both loops through their conditions; the break alone leaves only
                // the switch, and the message would repeat for each row.
                supported = false;
                break;
            default:
                VXLOG_ERROR("Cannot compute average gray values for unknown data type.");
                supported = false;
                break;
            }
        }

    // The root block holds 1/8^h of the voxels.
    const int height = std::max(m_project.GetPyramidHeight(), 0);
    // Height 3 gives 8 * 8 * 8 = 512, so a root sum of 1000 is stored as 512000; height 0 leaves
    // the sum as it is. The largest power of 8 that 64 bits can hold is 8^21.
    uint64_t scale = 1;
    for (int i = 0; i < height; ++i)
        scale *= 8;
    // Names count from 1 and the array from 0. All four entries are written, with 0 for channels
    // the project does not have.
    for (int k = 1; k <= kMaxChannels; ++k)
        db.PutRaw(std::string(kEstimatedGrayLevelName) + std::to_string(k), EncodeUInt64(sums[k - 1] * scale));
}
