#include "analysis/MaskStatsCalculator.h"

#include "volumesources/CustomBlocks.h"
#include "projectstore/CoordinateFrame.h"
#include "foundation/Assert.h"
#include "foundation/FileHandle.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/Raster.h"

#include <glm/common.hpp>
#include <glm/vec3.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// The per-channel fields of a record, channel k at index k.
using Field = double MaskStat::*;
constexpr Field kMin[4] = {&MaskStat::minR, &MaskStat::minG, &MaskStat::minB, &MaskStat::minA};
constexpr Field kMax[4] = {&MaskStat::maxR, &MaskStat::maxG, &MaskStat::maxB, &MaskStat::maxA};
constexpr Field kSum[4] = {&MaskStat::sumR, &MaskStat::sumG, &MaskStat::sumB, &MaskStat::sumA};
constexpr Field kMean[4] = {&MaskStat::meanR, &MaskStat::meanG, &MaskStat::meanB, &MaskStat::meanA};
constexpr Field kSumSqrs[4] = {&MaskStat::sumSqrsR, &MaskStat::sumSqrsG, &MaskStat::sumSqrsB, &MaskStat::sumSqrsA};
constexpr Field kVariance[4] = {&MaskStat::varianceR, &MaskStat::varianceG, &MaskStat::varianceB,
                                &MaskStat::varianceA};

constexpr size_t kNoRecord = std::numeric_limits<size_t>::max();

// What the block visits of one calculation share.
struct Walk {
    // The region's mask at the box's size, one 16-bit id per voxel.
    const Raster& mask;
    // The box's first voxel (tree voxels) and its centre (box voxels).
    glm::vec3 origin{0.0f};
    double centreX = 0.0, centreY = 0.0, centreZ = 0.0;
    float voxelVolume = 1.0f;
    std::vector<MaskStat>& results;
    std::atomic<uint64_t>& processed;
    const std::atomic<MaskStatsStatus>& status;
    // The record of the previous masked voxel: runs of one id need no lookup.
    size_t last = kNoRecord;
    // The record of each id (kNoRecord for none yet). Ids are unique in the
    // results, so this finds what a search from the start would, without
    // walking a thousand records each time the id changes.
    std::vector<size_t> recordOfId = std::vector<size_t>(size_t(std::numeric_limits<uint16_t>::max()) + 1, kNoRecord);

    void IndexResults()
    {
        for (size_t i = results.size(); i-- > 0;)
            recordOfId[static_cast<uint16_t>(results[i].maskId)] = i;
    }

    MaskStat& Record(uint16_t id)
    {
        if (last < results.size() && results[last].maskId == id)
            return results[last];
        last = recordOfId[id];
        if (last == kNoRecord) {
            results.emplace_back();
            results.back().maskId = id;
            last = recordOfId[id] = results.size() - 1;
        }
        return results[last];
    }
};

template <typename T>
T Load(const uint8_t* p)
{
    T value;
    std::memcpy(&value, p, sizeof(T));
    return value;
}

// The derived values, refreshed once per block rather than per voxel.
void RefreshDerived(std::vector<MaskStat>& results)
{
    for (MaskStat& r : results) {
        const double count = static_cast<double>(r.voxelCount);
        r.centroidX = r.voxelPositionsFromCenterSum[0] / count;
        r.centroidY = r.voxelPositionsFromCenterSum[1] / count;
        r.centroidZ = r.voxelPositionsFromCenterSum[2] / count;
        for (int k = 0; k < r.numChannels && k < 4; ++k)
            r.*kVariance[k] = r.voxelCount > 1 ? r.*kSumSqrs[k] / (count - 1.0) : 0.0;
    }
}

// Adds a run of n voxels of one id along a row (the first at box column x0,
// on the row at py, pz from the box's centre) to its record. The run is
// summed in registers, its values taken relative to its first one so that
// the squares lose nothing, and merged into the record's running mean and
// squared deviations with the pairwise form of Welford's update (one
// division per run instead of one per voxel).
template <typename T, int N>
void AddRun(const Walk& walk, MaskStat& r, const uint8_t* voxels, size_t stride, int n, int x0, double py, double pz)
{
    const double before = static_cast<double>(r.voxelCount);
    const double count = static_cast<double>(n);
    r.voxelCount += static_cast<uint64_t>(n);
    r.voxelVolumes += static_cast<double>(walk.voxelVolume) * count;
    // The sum of x0 - c.x, x0 + 1 - c.x, ..., x0 + n - 1 - c.x.
    r.voxelPositionsFromCenterSum[0] += count * (double(x0) - walk.centreX) + count * (count - 1.0) * 0.5;
    r.voxelPositionsFromCenterSum[1] += count * py;
    r.voxelPositionsFromCenterSum[2] += count * pz;
    if constexpr (N > 0) {
        r.numChannels = N;
        double first[N], low[N], high[N], sum[N], shifted[N], squares[N];
        for (int k = 0; k < N; ++k) {
            first[k] = low[k] = high[k] = static_cast<double>(Load<T>(voxels + size_t(k) * sizeof(T)));
            sum[k] = shifted[k] = squares[k] = 0.0;
        }
        for (int i = 0; i < n; ++i) {
            const uint8_t* voxel = voxels + size_t(i) * stride;
            for (int k = 0; k < N; ++k) {
                const double v = static_cast<double>(Load<T>(voxel + size_t(k) * sizeof(T)));
                low[k] = std::min(low[k], v);
                high[k] = std::max(high[k], v);
                sum[k] += v;
                const double t = v - first[k];
                shifted[k] += t;
                squares[k] += t * t;
            }
        }
        const double total = before + count;
        for (int k = 0; k < N; ++k) {
            const double runMean = first[k] + shifted[k] / count;
            const double runSquares = std::max(0.0, squares[k] - shifted[k] * shifted[k] / count);
            if (before == 0.0) {
                r.*kMin[k] = low[k];
                r.*kMax[k] = high[k];
                r.*kSum[k] = sum[k];
                r.*kMean[k] = runMean;
                r.*kSumSqrs[k] = runSquares;
                continue;
            }
            r.*kMin[k] = std::min(r.*kMin[k], low[k]);
            r.*kMax[k] = std::max(r.*kMax[k], high[k]);
            r.*kSum[k] += sum[k];
            const double delta = runMean - r.*kMean[k];
            r.*kMean[k] += delta * count / total;
            r.*kSumSqrs[k] += runSquares + delta * delta * before * count / total;
        }
    }
}

// Adds the voxels of one block's part of the box, elements of type T with N
// channels (N = 0: the voxels are counted and placed but carry no values).
// `extent` is the part's size; `blockOrigin` the block's first voxel.
template <typename T, int N>
bool Accumulate(Walk& walk, const Raster& part, const glm::vec3& blockOrigin, const glm::ivec3& extent)
{
    // Where the part starts inside the box: at the box's edge when the block
    // begins before it.
    const glm::ivec3 d(glm::max(glm::vec3(0.0f), blockOrigin - walk.origin));
    const size_t bytesPerVoxel = part.GetBytesPerVoxel();
    for (int z = 0; z < extent.z; ++z) {
        for (int y = 0; y < extent.y; ++y) {
            if (walk.status.load(std::memory_order_relaxed) == MaskStatsStatus::Stopped)
                return false;
            const uint8_t* row = part.GetScanLinePtr(y, z);
            const uint8_t* maskRow = walk.mask.GetScanLinePtr(d.y + y, d.z + z) + size_t(d.x) * sizeof(uint16_t);
            const auto idAt = [maskRow](int x) { return Load<uint16_t>(maskRow + size_t(x) * sizeof(uint16_t)); };
            const double py = double(d.y + y) - walk.centreY;
            const double pz = double(d.z + z) - walk.centreZ;
            for (int x = 0; x < extent.x;) {
                const uint16_t id = idAt(x);
                int end = x + 1;
                while (end < extent.x && idAt(end) == id)
                    ++end;
                if (id != 0)
                    AddRun<T, N>(walk, walk.Record(id), row + size_t(x) * bytesPerVoxel, bytesPerVoxel, end - x,
                                 d.x + x, py, pz);
                x = end;
            }
            walk.processed.fetch_add(static_cast<uint64_t>(extent.x), std::memory_order_relaxed);
        }
    }
    RefreshDerived(walk.results);
    return true;
}

bool VisitBlock(Walk& walk, const Block& block, const Raster& part, const glm::vec3& start, const glm::vec3& end)
{
    const glm::ivec3 e(glm::abs(start - end));
    const glm::vec3& o = block.offset;
    switch (part.GetDataType()) {
    case Raster::R8: return Accumulate<uint8_t, 1>(walk, part, o, e);
    case Raster::RG8: return Accumulate<uint8_t, 2>(walk, part, o, e);
    case Raster::RGB8: return Accumulate<uint8_t, 3>(walk, part, o, e);
    case Raster::RGBA8: return Accumulate<uint8_t, 4>(walk, part, o, e);
    case Raster::R16: return Accumulate<uint16_t, 1>(walk, part, o, e);
    case Raster::RG16: return Accumulate<uint16_t, 2>(walk, part, o, e);
    case Raster::RGB16: return Accumulate<uint16_t, 3>(walk, part, o, e);
    case Raster::RGBA16: return Accumulate<uint16_t, 4>(walk, part, o, e);
    case Raster::R32: return Accumulate<uint32_t, 1>(walk, part, o, e);
    case Raster::RG32: return Accumulate<uint32_t, 2>(walk, part, o, e);
    case Raster::RGB32: return Accumulate<uint32_t, 3>(walk, part, o, e);
    case Raster::RGBA32: return Accumulate<uint32_t, 4>(walk, part, o, e);
    case Raster::RF: return Accumulate<float, 1>(walk, part, o, e);
    case Raster::RGF: return Accumulate<float, 2>(walk, part, o, e);
    case Raster::RGBF: return Accumulate<float, 3>(walk, part, o, e);
    case Raster::RGBAF: return Accumulate<float, 4>(walk, part, o, e);
    // Half floats are measured for volume and place only.
    case Raster::RHF:
    case Raster::RGHF:
    case Raster::RGBHF:
    case Raster::RGBAHF: return Accumulate<float, 0>(walk, part, o, e);
    default: break;
    }
    ErrorMessage("The data type of this project is not supported for statistics");
    return false;
}

// The general format with six significant digits, whatever locale the host set.
std::string FormatNumber(double value)
{
    char digits[64];
    const std::to_chars_result result =
        std::to_chars(digits, digits + sizeof(digits), value, std::chars_format::general, 6);
    return std::string(digits, result.ptr);
}

// The unit as the single-byte table writes it.
std::string TableUnit(const std::string& unit)
{
    if (unit.empty() || unit == "??")
        return "voxels";
    static const std::string utf8Micrometre = "\xCE\xBCm";
    std::string text = unit;
    for (size_t at = text.find(utf8Micrometre); at != std::string::npos; at = text.find(utf8Micrometre, at + 2))
        text.replace(at, utf8Micrometre.size(), "\xB5m");
    return text;
}

std::string HeaderLine(const std::string& unit, int32_t channels)
{
    std::string header = "Mask,Volume (" + unit + "\xB3),Centroid X (" + unit + "),Centroid Y (" + unit +
                         "),Centroid Z (" + unit + ")";
    if (channels == 1)
        return header + ",Min Intensity,Max Intensity,Sum Intensity,Mean Intensity,Standard Deviation Intensity";
    for (int k = 1; k <= channels && k <= 4; ++k) {
        const std::string ch = "Ch. " + std::to_string(k) + " Intensity";
        header += ",Min " + ch + ",Max " + ch + ",Sum " + ch + ",Mean " + ch + ",Standard Deviation " + ch;
    }
    return header;
}

std::string Row(const MaskStat& r, const glm::vec3& voxelSize)
{
    std::string row = "\n" + std::to_string(r.maskId);
    for (const double value : {r.voxelVolumes, double(voxelSize.x) * r.centroidX, double(voxelSize.y) * r.centroidY,
                               double(voxelSize.z) * r.centroidZ})
        row += "," + FormatNumber(value);
    for (int k = 0; k < r.numChannels && k < 4; ++k)
        for (const double value : {r.*kMin[k], r.*kMax[k], r.*kSum[k], r.*kMean[k], std::sqrt(r.*kVariance[k])})
            row += "," + FormatNumber(value);
    return row;
}

} // namespace

MaskStatsCalculator::MaskStatsCalculator() : m_project(std::shared_ptr<ProjectIO::ProjectImplInterface>()) {}

void MaskStatsCalculator::SetProject(ProjectIO::Project project)
{
    std::unique_lock<std::mutex> lock(m_calculation, std::try_to_lock);
    if (!lock.owns_lock()) {
        Print(LOG_WARNING, "MaskStatsCalculator::SetProject: refused while a calculation runs");
        return;
    }
    m_project = std::move(project);
    Reset();
}

void MaskStatsCalculator::Clear()
{
    std::unique_lock<std::mutex> lock(m_calculation, std::try_to_lock);
    if (!lock.owns_lock()) {
        Print(LOG_WARNING, "MaskStatsCalculator::Clear: refused while a calculation runs");
        return;
    }
    Reset();
}

void MaskStatsCalculator::Reset()
{
    std::vector<MaskStat>().swap(m_results);
    m_processedVoxels = 0;
    m_totalVoxels = 0;
    m_status = MaskStatsStatus::Idle;
}

void MaskStatsCalculator::Stop()
{
    m_status = MaskStatsStatus::Stopped;
}

MaskStatsStatus MaskStatsCalculator::GetMaskStatisticsStatus() const
{
    return m_status.load();
}

int MaskStatsCalculator::GetMaskStatisticsProgress() const
{
    const uint64_t total = m_totalVoxels.load();
    const uint64_t processed = m_processedVoxels.load();
    if (total == 0)
        return 0;
    const double rounded = std::round(static_cast<double>(processed) * 100.0 / static_cast<double>(total));
    return rounded > 0.0 ? static_cast<int>(std::min(rounded, 100.0)) : 0;
}

bool MaskStatsCalculator::Calculate(const std::string& experiment, int roiId)
{
    std::unique_lock<std::mutex> lock(m_calculation, std::try_to_lock);
    if (!lock.owns_lock() || m_status.load() != MaskStatsStatus::Idle)
        return false;
    if (!m_project.GetImplementation()) {
        Print(LOG_WARNING, "MaskStatsCalculator::Calculate: no project is set");
        return false;
    }
    ProjectIO::Project project = m_project;

    const glm::vec3 voxelSize = project.GetVoxelSize();
    const float voxelVolume = voxelSize.y * voxelSize.x * voxelSize.z;
    // The region's corners are stored about the volume's centre; the blocks
    // are addressed from its corner.
    const ProjectIO::CoordinateFrame frame(glm::vec3(1.0f), project.GetProjectDimensionsInUnitVoxels());
    using Frame = ProjectIO::CoordinateFrame;
    const glm::vec3 lower = frame.FromCustomFrame(glm::floor(project.GetMinROIPoint(experiment, roiId)),
                                                  Frame::kOriginCorner, Frame::kUnitsVoxels);
    const glm::vec3 upper = frame.FromCustomFrame(glm::ceil(project.GetMaxROIPoint(experiment, roiId)),
                                                  Frame::kOriginCorner, Frame::kUnitsVoxels);
    const glm::ivec3 size(glm::abs(lower - upper));
    const uint64_t total = uint64_t(size.x) * uint64_t(size.y) * uint64_t(size.z);

    const Raster mask = project.GetMaskRaster(experiment, size, roiId);
    if (total > 0 && (!mask.Valid() || mask.GetSize() != size || mask.GetBytesPerVoxel() != sizeof(uint16_t))) {
        Print(LOG_WARNING, "MaskStatsCalculator::Calculate: region %d of experiment \"%s\" has no stored mask",
              roiId, experiment.c_str());
        return false;
    }

    // The part of the box inside the block tree; the rest holds no data and
    // counts as visited.
    const int depth = project.GetPyramidHeight();
    const glm::ivec3 blockSize = project.GetBlockSize();
    glm::vec3 treeExtent = glm::vec3(blockSize) * std::ldexp(1.0f, depth);
    if (project.GetTreeK() != 8)
        treeExtent.z = float(blockSize.z);
    const glm::vec3 from = glm::max(lower, glm::vec3(0.0f));
    const glm::vec3 to = glm::max(from, glm::min(lower + glm::vec3(size), treeExtent));
    const glm::ivec3 inside(to - from);
    const uint64_t insideVoxels = uint64_t(inside.x) * uint64_t(inside.y) * uint64_t(inside.z);

    MaskStatsStatus idle = MaskStatsStatus::Idle;
    if (!m_status.compare_exchange_strong(idle, MaskStatsStatus::Running))
        return false; // a stop came first
    m_totalVoxels = total;
    m_processedVoxels = total - std::min(total, insideVoxels);

    Walk walk{mask, lower, (size.x - 1) * 0.5, (size.y - 1) * 0.5, (size.z - 1) * 0.5, voxelVolume,
              m_results, m_processedVoxels, m_status};
    walk.IndexResults();
    bool walked = true;
    if (insideVoxels > 0)
        walked = OperateOnCustomBlocks(project, 0, depth, from, to - from, true,
                                       [&walk](const Block& block, const Raster& part, const glm::vec3& start,
                                               const glm::vec3& end) {
                                           return VisitBlock(walk, block, part, start, end);
                                       });

    if (m_processedVoxels.load() != total)
        return false;
    MaskStatsStatus running = MaskStatsStatus::Running;
    m_status.compare_exchange_strong(running, MaskStatsStatus::Done);
    return walked;
}

bool MaskStatsCalculator::ExportResultsToCSV(const std::string& path)
{
    std::unique_lock<std::mutex> lock(m_calculation, std::try_to_lock);
    if (!lock.owns_lock()) {
        Print(LOG_WARNING, "MaskStatsCalculator::ExportResultsToCSV: refused while a calculation runs");
        return false;
    }
    SB::FileHandle file = SB::FileSystem::OpenFile(path, SB::IFile::FILE_WRITE, SB::Location::WorkingDir);
    if (!file.Valid()) {
        Print(LOG_ERROR, "MaskStatsCalculator::ExportResultsToCSV: cannot open %s for writing", path.c_str());
        return false;
    }
    std::sort(m_results.begin(), m_results.end(),
              [](const MaskStat& a, const MaskStat& b) { return a.maskId < b.maskId; });
    if (m_results.empty())
        return true;
    const glm::vec3 voxelSize = m_project.GetVoxelSize();
    file.WriteString(HeaderLine(TableUnit(m_project.GetVoxelUnit()), m_results.front().numChannels));
    for (const MaskStat& record : m_results)
        file.WriteString(Row(record, voxelSize));
    return true;
}
