#include "analysis/MaskStatsCalculator.h"

#include "volumesources/CustomBlocks.h"
#include "projectstore/CoordinateFrame.h"
#include "foundation/Assert.h"
#include "foundation/FileHandle.h"
#include "foundation/FileSystem.h"
#include "foundation/Log.h"
#include "foundation/Raster.h"
#include "foundation/SafeSave.h"

#include <glm/common.hpp>
#include <glm/vec3.hpp>
#include <glm/vector_relational.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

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

// What one record gathered since the last merge into it (at most a block's
// worth, so that no sum can overflow): the voxel count, the sums of the
// voxels' box coordinates, and for integer types exact sums of the values.
struct PendingSums {
    uint64_t count = 0;
    int64_t position[3] = {0, 0, 0};
    uint64_t low[4] = {0, 0, 0, 0}, high[4] = {0, 0, 0, 0}, sum[4] = {0, 0, 0, 0};
    unsigned __int128 squares[4] = {0, 0, 0, 0};
};

// A run of box columns [begin, end) of one masked id along a row, and the
// record it adds to.
struct Run {
    int begin = 0, end = 0;
    size_t record = 0;
};

// Merges a group of `count` values with the given minimum, maximum, sum,
// mean and sum of squared deviations from that mean into channel k of r,
// which already holds `before` values, by the pairwise form of Welford's
// update.
void MergeGroup(MaskStat& r, int k, double before, double count, double low, double high, double sum,
                double mean, double squares)
{
    if (before == 0.0) {
        r.*kMin[k] = low;
        r.*kMax[k] = high;
        r.*kSum[k] = sum;
        r.*kMean[k] = mean;
        r.*kSumSqrs[k] = squares;
        return;
    }
    const double total = before + count;
    r.*kMin[k] = std::min(r.*kMin[k], low);
    r.*kMax[k] = std::max(r.*kMax[k], high);
    r.*kSum[k] += sum;
    const double delta = mean - r.*kMean[k];
    r.*kMean[k] += delta * count / total;
    r.*kSumSqrs[k] += squares + delta * delta * before * count / total;
}

// What the block visits of one calculation share.
struct Walk {
    // The region's mask as stored, one 16-bit id per voxel, and the mask
    // voxel each box column, row and slice samples (nearest neighbour, as
    // the mask is resampled to the box everywhere else).
    const Raster& mask;
    std::vector<int> maskX, maskY, maskZ;
    // The first box column past each column's run of columns sampling the
    // same mask column.
    std::vector<int> spanEnd;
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
    // Integer sums per record not yet merged, and the records that have some.
    std::vector<PendingSums> pending;
    std::vector<size_t> touched;
    // The runs of the mask row last met, reused while rows sample it.
    std::vector<Run> runs;

    Walk(const Raster& storedMask, const glm::ivec3& box, const glm::vec3& first, float volume,
         std::vector<MaskStat>& records, std::atomic<uint64_t>& visited, const std::atomic<MaskStatsStatus>& state)
        : mask(storedMask), origin(first), centreX((box.x - 1) * 0.5), centreY((box.y - 1) * 0.5),
          centreZ((box.z - 1) * 0.5), voxelVolume(volume), results(records), processed(visited), status(state)
    {
        const glm::ivec3 stored = storedMask.GetSize();
        maskX = Raster::NearestIndices(stored.x, box.x);
        maskY = Raster::NearestIndices(stored.y, box.y);
        maskZ = Raster::NearestIndices(stored.z, box.z);
        spanEnd.resize(maskX.size());
        for (size_t x = maskX.size(); x-- > 0;)
            spanEnd[x] = x + 1 < maskX.size() && maskX[x + 1] == maskX[x] ? spanEnd[x + 1] : int(x + 1);
        for (size_t i = results.size(); i-- > 0;)
            recordOfId[static_cast<uint16_t>(results[i].maskId)] = i;
        pending.resize(results.size());
    }

    size_t Record(uint16_t id)
    {
        if (last < results.size() && results[last].maskId == id)
            return last;
        last = recordOfId[id];
        if (last == kNoRecord) {
            results.emplace_back();
            results.back().maskId = id;
            pending.emplace_back();
            last = recordOfId[id] = results.size() - 1;
        }
        return last;
    }

    PendingSums& Pending(size_t record)
    {
        PendingSums& sums = pending[record];
        if (sums.count == 0)
            touched.push_back(record);
        return sums;
    }

    // Folds what is pending into the records: counts, volumes and positions,
    // and the channels' sums when the values are integers (float values are
    // merged run by run).
    void MergePending(bool integerValues)
    {
        for (const size_t i : touched) {
            PendingSums& sums = pending[i];
            MaskStat& r = results[i];
            const double count = static_cast<double>(sums.count);
            const double before = static_cast<double>(r.voxelCount);
            for (int k = 0; integerValues && k < r.numChannels && k < 4; ++k) {
                // n * (sum of squared deviations), exact: n * sum(v^2) - (sum v)^2.
                const unsigned __int128 sum = sums.sum[k];
                const unsigned __int128 scaled = sums.squares[k] * sums.count - sum * sum;
                MergeGroup(r, k, before, count, double(sums.low[k]), double(sums.high[k]), double(sums.sum[k]),
                           double(sums.sum[k]) / count, double(scaled) / count);
            }
            r.voxelCount += sums.count;
            r.voxelVolumes += static_cast<double>(voxelVolume) * count;
            r.voxelPositionsFromCenterSum[0] += double(sums.position[0]) - count * centreX;
            r.voxelPositionsFromCenterSum[1] += double(sums.position[1]) - count * centreY;
            r.voxelPositionsFromCenterSum[2] += double(sums.position[2]) - count * centreZ;
            sums = PendingSums();
        }
        touched.clear();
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

// Adds the run's n voxels (the first at box column x, on box row y of slice
// z) to what is pending for its record. Integer values are summed exactly
// and merged once per block; floats are summed in registers relative to the
// run's first value, so that the squares lose nothing, and merged at once.
template <typename T, int N>
inline __attribute__((always_inline)) void AddRun(Walk& walk, size_t record, const uint8_t* voxels, int n, int x, int y, int z)
{
    constexpr size_t stride = std::max(N, 1) * sizeof(T);
    MaskStat& r = walk.results[record];
    PendingSums& sums = walk.Pending(record);
    const bool first = sums.count == 0;
    // The values merged so far: for floats, all but this run's.
    const double before = static_cast<double>(r.voxelCount + sums.count);
    const int64_t count = n;
    sums.count += static_cast<uint64_t>(n);
    // x, x + 1, ..., x + n - 1.
    sums.position[0] += count * x + count * (count - 1) / 2;
    sums.position[1] += count * y;
    sums.position[2] += count * z;
    if constexpr (N == 0) {
        return;
    } else if constexpr (std::is_integral_v<T>) {
        // A 16-bit square times a row's length fits 64 bits; a 32-bit one does not.
        using Square = std::conditional_t<sizeof(T) <= 2, uint64_t, unsigned __int128>;
        r.numChannels = N;
        for (int k = 0; k < N; ++k) {
            T low = Load<T>(voxels + size_t(k) * sizeof(T)), high = low;
            uint64_t sum = 0;
            Square squares = 0;
            for (int i = 0; i < n; ++i) {
                const T v = Load<T>(voxels + size_t(i) * stride + size_t(k) * sizeof(T));
                low = std::min(low, v);
                high = std::max(high, v);
                sum += v;
                squares += Square(v) * v;
            }
            sums.low[k] = first ? low : std::min<uint64_t>(sums.low[k], low);
            sums.high[k] = first ? high : std::max<uint64_t>(sums.high[k], high);
            sums.sum[k] += sum;
            sums.squares[k] += squares;
        }
    } else {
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
        const double values = static_cast<double>(n);
        for (int k = 0; k < N; ++k)
            MergeGroup(r, k, before, values, low[k], high[k], sum[k], first[k] + shifted[k] / values,
                       std::max(0.0, squares[k] - shifted[k] * shifted[k] / values));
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
    const int* maskX = walk.maskX.data() + d.x;
    const int* spanEnd = walk.spanEnd.data() + d.x;
    // Neighbouring rows often sample the same mask row (the mask is stored
    // smaller than the box): its runs are found once.
    std::vector<Run>& runs = walk.runs;
    const uint8_t* runsRow = nullptr;
    const uint8_t* rows = part.GetScanLinePtr(0, 0);
    const size_t rowBytes = part.GetScanLineSizeAligned();
    bool walked = true;
    for (int z = 0; z < extent.z && walked; ++z) {
        for (int y = 0; y < extent.y; ++y) {
            if (walk.status.load(std::memory_order_relaxed) == MaskStatsStatus::Stopped) {
                walked = false;
                break;
            }
            const uint8_t* maskRow = walk.mask.GetScanLinePtr(walk.maskY[size_t(d.y + y)], walk.maskZ[size_t(d.z + z)]);
            if (maskRow != runsRow) {
                runsRow = maskRow;
                runs.clear();
                const auto idAt = [maskRow, maskX](int x) {
                    return Load<uint16_t>(maskRow + size_t(maskX[x]) * sizeof(uint16_t));
                };
                // The end of the columns sampling the same mask column as x, within the part.
                const auto spanAfter = [spanEnd, &d, &extent](int x) { return std::min(spanEnd[x] - d.x, extent.x); };
                for (int x = 0; x < extent.x;) {
                    const uint16_t id = idAt(x);
                    int end = spanAfter(x);
                    while (end < extent.x && idAt(end) == id)
                        end = spanAfter(end);
                    if (id != 0)
                        runs.push_back(Run{x, end, walk.Record(id)});
                    x = end;
                }
            }
            const uint8_t* row = rows + (size_t(z) * size_t(part.GetSize().y) + size_t(y)) * rowBytes;
            for (const Run& run : runs)
                AddRun<T, N>(walk, run.record, row + size_t(run.begin) * bytesPerVoxel, run.end - run.begin,
                             d.x + run.begin, d.y + y, d.z + z);
            walk.processed.fetch_add(static_cast<uint64_t>(extent.x), std::memory_order_relaxed);
        }
    }
    walk.MergePending(std::is_integral_v<T> && N > 0);
    RefreshDerived(walk.results);
    return walked;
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

    // The mask at its stored size: the box's voxels are mapped onto it, which
    // saves resampling it to the box.
    const Raster mask = project.GetStoredMaskRaster(experiment, roiId);
    if (total > 0 && (!mask.Valid() || !glm::all(glm::greaterThan(mask.GetSize(), glm::ivec3(0))) ||
                      mask.GetBytesPerVoxel() != sizeof(uint16_t))) {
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

    Walk walk(mask, size, lower, voxelVolume, m_results, m_processedVoxels, m_status);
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
    std::sort(m_results.begin(), m_results.end(),
              [](const MaskStat& a, const MaskStat& b) { return a.maskId < b.maskId; });
    // No results give an empty table.
    std::string text;
    if (!m_results.empty()) {
        const glm::vec3 voxelSize = m_project.GetVoxelSize();
        text = HeaderLine(TableUnit(m_project.GetVoxelUnit()), m_results.front().numChannels);
        for (const MaskStat& record : m_results)
            text += Row(record, voxelSize);
    }
    // Written beside its name and moved there when complete, so that a
    // failed write (a full disk) is reported and an earlier table is kept.
    const SB::Path target = SB::FileSystem::GetWritePath(SB::PathFromUtf8(path), SB::Location::WorkingDir);
    bool opened = false;
    std::string reason;
    if (!SB::WriteWholeFileSafely(target, text, reason, &opened)) {
        Print(LOG_ERROR, "MaskStatsCalculator::ExportResultsToCSV: cannot %s %s (%s); it was not changed",
              opened ? "write" : "open", path.c_str(), reason.c_str());
        return false;
    }
    return true;
}
