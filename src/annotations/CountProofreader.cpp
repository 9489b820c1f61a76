/*
 * Runs a proofreading session over counting points: a box is cut into regions of limited point
 * count, a sample of them is visited at a fixed stride, and corrections and time are booked per
 * region to estimate the total. SetBounds comes before BuildRegions, and Start after it; then
 * Update runs per frame while NextRegion and PreviousRegion move the current region. Finish copies
 * the working members into m_session and clears them, and Resume copies them back. PrintResults
 * reads only m_session, so it shows a finished or loaded session, not the running one.
 */
#include "annotations/CountProofreader.h"

#include "annotations/CountingPointHost.h"
#include "annotations/CountingPointManager.h"
#include "annotations/detail/StoredRecords.h"

#include "foundation/ConfigManager.h"
#include "foundation/Log.h"
#include "volumerender/DenseVoxelRenderer.h"
#include "volumerender/ITransformation.h"
#include "volumerender/OctreeDriver.h"
#include "volumerender/RenderSchemes.h"

#include "render/GeometryRenderer.h"

#include <glm/common.hpp>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

namespace {

namespace Keys = ProjectIO::Keys;

constexpr float kEdgeSize = 0.0001f;
const glm::ivec4 kNearEdgeColor(0, 255, 0, 255);
const glm::ivec4 kFarEdgeColor(255, 0, 0, 255);

// The room's lines are at most 1023 characters, as its display holds them.
std::string FormatLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatLine(const char* format, ...)
{
    char buffer[1024];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(buffer, sizeof(buffer), format, arguments);
    va_end(arguments);
    if (length < 0)
        return std::string();
    // vsnprintf returns the length the whole text would need, not what it wrote. A text of 2000
    // characters returns 2000 while the buffer holds 1023 and the terminator, so the length is
    // capped before it is used.
    return std::string(buffer, std::min<size_t>(static_cast<size_t>(length), sizeof(buffer) - 1));
}

// A box widened by 10% of its size on each side while the setting asks for
// the regions' overlap to be shown.
std::pair<glm::vec3, glm::vec3> WithOverlap(const glm::vec3& lower, const glm::vec3& upper)
{
    if (!ConfigManager::GetBoolVariable("showProofRegionOvelap"))
        return {lower, upper};
    // An axis running from 0 to 2 becomes -0.2 to 2.2.
    const glm::vec3 margin = (upper - lower) * 0.1f;
    return {lower - margin, upper + margin};
}

} // namespace

CountProofreader::CountProofreader()
{
    // Seeds the generator that Start draws the first region from. The seed is shared by the whole
    // process, so other users of std::rand are reseeded too.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
}

void CountProofreader::InjectDB(ProjectIO::DBAccessor db)
{
    m_db = db;
    // Reset before the read, so that no field of the previous experiment's session carries over.
    m_session = ProofSession();
    Annotations::detail::ReadExperimentRecord(m_db, Keys::kProofSession, Annotations::detail::IsProofSessionRecord,
                                              "proofreading session", m_session);
}

// --- Setting a session up ------------------------------------------------------

void CountProofreader::ClearWorkingState()
{
    // The corners, region size, stride and current region are left as they are; BuildRegions,
    // Start and Resume overwrite what they need. m_session isn't touched either, which lets Finish
    // call this after filling it.
    m_regionOrigins.clear();
    m_strideVolumePercent.clear();
    m_proofedRegions.clear();
    m_regionCounts.clear();
    m_regionTimes.clear();
    m_additions = 0;
    m_deletions = 0;
    m_regionsProofed = 0;
    m_originalCount = 0;
}

void CountProofreader::Reset()
{
    ClearWorkingState();
}

void CountProofreader::SetBounds(const glm::vec3& firstCorner, const glm::vec3& secondCorner)
{
    // The first corner must be the lower one on each axis: sizes are taken as absolute
    // differences, but the regions are laid out from this corner towards larger coordinates.
    m_firstCorner = firstCorner;
    m_secondCorner = secondCorner;
}

float CountProofreader::BoxVolume() const
{
    // A flat box gives 0, which is why the callers test the volume before dividing by it.
    const glm::vec3 e = glm::abs(m_firstCorner - m_secondCorner);
    return e.x * e.y * e.z;
}

// Tries one grid of k parts per axis and counts the points of each region as it goes. It gives up
// with false at the first region over the limit unless keepFull is set, leaving the origins and
// counts partly filled; the next pass starts them afresh. For a box of 10 per side and k = 2, the
// regions are 5 per side and their origins run (0,0,0), (5,0,0), (0,5,0) and so on, x fastest.
bool CountProofreader::SubdividePass(const std::vector<glm::vec3>& positions, int32_t k, bool keepFull,
                                     int32_t& largest)
{
    const glm::vec3 e = glm::abs(m_firstCorner - m_secondCorner);
    m_regionOrigins.assign(1, m_firstCorner);
    m_regionCounts.clear();
    m_regionSize = e / static_cast<float>(k);

    // An axis thin against both others is not split.
    bool axisWhole = true;
    // A box of 1 by 6 by 9 with k = 3 keeps x whole and gives 9 regions of 1 by 2 by 3 instead of
    // 27 thin ones.
    if (e.y >= 3.0f * e.x && e.z >= 3.0f * e.x)
        m_regionSize.x = e.x;
    else if (e.x >= 3.0f * e.y && e.z >= 3.0f * e.y)
        m_regionSize.y = e.y;
    else if (e.x >= 3.0f * e.z && e.y >= 3.0f * e.z)
        m_regionSize.z = e.z;
    else
        axisWhole = false;
    const int64_t regions = axisWhole ? int64_t(k) * k : int64_t(k) * k * k;
    m_totalRegions = static_cast<int32_t>(regions);

    // Sums of sizes fall just short of the far corner by rounding; without
    // the tolerance the walk would step past it.
    const glm::vec3 tolerance = e * 1e-5f;
    largest = 0;
    for (int32_t i = 0; i < m_totalRegions; ++i) {
        const glm::vec3 o = m_regionOrigins[static_cast<size_t>(i)];
        const glm::vec3 far = o + m_regionSize;
        int32_t inside = 0;
        // Both faces are inclusive, so a point lying exactly on a shared face counts in each
        // region that touches it and the counts can add up to more than the number of points.
        for (const glm::vec3& p : positions)
            if (p.x >= o.x && p.y >= o.y && p.z >= o.z && p.x <= far.x && p.y <= far.y && p.z <= far.z)
                ++inside;
        largest = std::max(largest, inside);
        if (inside > kMaxPointsPerRegion && !keepFull)
            return false;
        m_regionCounts[i] = inside;
        // Leaves before a further origin is added, so m_regionOrigins ends with exactly
        // m_totalRegions entries.
        if (i == m_totalRegions - 1)
            break;
        glm::vec3 next = o;
        // Works like a counter with carry: when x reaches the far side it returns to the start and
        // y advances, and when y is also at its end, z advances.
        if (far.x >= m_secondCorner.x - tolerance.x) {
            next.x = m_firstCorner.x;
            if (far.y >= m_secondCorner.y - tolerance.y) {
                next.y = m_firstCorner.y;
                next.z += m_regionSize.z;
            } else {
                next.y += m_regionSize.y;
            }
        } else {
            next.x += m_regionSize.x;
        }
        m_regionOrigins.push_back(next);
    }
    return true;
}

// Looks for the coarsest grid that keeps each region within the limit, starting from the smallest
// k that could possibly do so. With 900 points and a limit of 100, at least 9 regions are needed;
// the cube root of 9 is about 2.08, so the first pass uses k = 3.
void CountProofreader::BuildRegions(const std::vector<glm::vec3>& positions)
{
    const int32_t n = static_cast<int32_t>(positions.size());
    m_originalCount = n;
    const glm::vec3 e = glm::abs(m_firstCorner - m_secondCorner);
    // Few enough points need no sampling: the box becomes a single region, and its stride table
    // holds just stride 1 at 100 percent.
    if (n <= kMaxPointsPerRegion) {
        m_regionOrigins.assign(1, m_firstCorner);
        m_regionSize = e;
        m_totalRegions = 1;
        m_regionCounts.clear();
        m_regionCounts[0] = n;
        m_regionTimes.clear();
        m_regionTimes[0] = 0.0f;
        m_strideVolumePercent.clear();
        m_strideVolumePercent[1] = 100.0f;
        return;
    }

    // The first pass splits 101 to 199 points into one region per axis,
    // which always fails; the integer division is deliberate.
    int32_t k = static_cast<int32_t>(std::ceil(std::cbrt(static_cast<double>(n / kMaxPointsPerRegion)))) - 1;
    int32_t largest = 0;
    for (;;) {
        ++k;
        // At the cap, the pass accepts overfull regions and returns true, which guarantees that
        // the loop ends.
        const bool lastPass = k >= kMaxRegionsPerAxis;
        if (SubdividePass(positions, k, lastPass, largest))
            break;
    }
    // Can only be true after that last pass, since an earlier one succeeds only with all regions
    // within the limit.
    if (largest > kMaxPointsPerRegion)
        Print(LOG_WARNING,
              "Proofreading regions: %d points cannot be split into regions of at most %d; the fullest of the %d "
              "regions holds %d.",
              n, kMaxPointsPerRegion, m_totalRegions, largest);

    // Each region gets an entry at zero; ComputeStatistics takes a time above zero as the sign
    // that a region was visited.
    m_regionTimes.clear();
    for (int32_t i = 0; i < m_totalRegions; ++i)
        m_regionTimes[i] = 0.0f;
    const float boxVolume = BoxVolume();
    const float share = boxVolume > 0.0f ? RegionVolume() / boxVolume : 0.0f;
    m_percentProofed = static_cast<float>(m_regionsProofed) * 100.0f * share;
    m_strideVolumePercent.clear();
    // The share of the box seen at each stride, counting visits from region 0. With 27 equal
    // regions and a stride of 4, 27 / 4 rounds up to 7 visits, about 25.9 percent.
    for (int32_t s = 1; s <= m_totalRegions - 2; ++s)
        m_strideVolumePercent[s] =
            std::ceil(static_cast<float>(m_totalRegions) / static_cast<float>(s)) * 100.0f * share;
}

int32_t CountProofreader::GetMaxStride() const
{
    // The map is ordered by stride, so its last key is the largest. It is empty before
    // BuildRegions and after Resume, where 2 is the answer.
    return m_strideVolumePercent.empty() ? 2 : m_strideVolumePercent.rbegin()->first;
}

float CountProofreader::GetVolumePercentForStride(int32_t stride) const
{
    if (m_strideVolumePercent.size() < 2)
        return 100.0f;
    // at() throws for a stride that isn't in the table, so callers must stay within 1 and
    // GetMaxStride().
    return m_strideVolumePercent.at(stride);
}

// --- Running it ----------------------------------------------------------------

void CountProofreader::Start()
{
    // Stride 1 is handled apart because the modulus would then be zero. A stride of 5 starts at
    // one of the regions 0 to 3.
    const int32_t stride = EffectiveStride();
    // The modulus is stride - 1: the first region lies below the second
    // visit's index minus one, so a stride of 2 always starts at 0.
    m_currentRegion = stride == 1 ? 0 : std::rand() % (stride - 1);
    // Appends to the list, so it must be empty by now, as Reset and Finish leave it.
    m_proofedRegions.push_back(m_currentRegion);
    m_regionsProofed = 1;
    const float boxVolume = BoxVolume();
    m_percentProofed = boxVolume > 0.0f ? RegionVolume() * 100.0f / boxVolume : 0.0f;
}

bool CountProofreader::NextRegion()
{
    // Added in 64 bits so that a large stride can't overflow. With 27 regions, a start at 2 and a
    // stride of 4, the visits run 2, 6, 10 up to 26; the next would be 30, so the call returns
    // false and the current region stays.
    const int64_t next = int64_t(m_currentRegion) + EffectiveStride();
    if (next >= m_totalRegions)
        return false;
    m_currentRegion = static_cast<int32_t>(next);
    // After PreviousRegion the walk comes through regions it has already seen; these must not
    // raise the proofed count or the percentage again.
    if (std::find(m_proofedRegions.begin(), m_proofedRegions.end(), m_currentRegion) != m_proofedRegions.end())
        return true;
    m_proofedRegions.push_back(m_currentRegion);
    ++m_regionsProofed;
    const float boxVolume = BoxVolume();
    m_percentProofed = boxVolume > 0.0f ? RegionVolume() * static_cast<float>(m_regionsProofed) * 100.0f / boxVolume
                                        : 0.0f;
    return true;
}

void CountProofreader::PreviousRegion()
{
    // The starting region is lower than the stride, so stepping back from it gives a negative
    // index and is ignored. The proofed list keeps the region that was left.
    const int32_t previous = m_currentRegion - EffectiveStride();
    if (previous >= 0)
        m_currentRegion = previous;
}

void CountProofreader::RecordAddition(bool added)
{
    // False takes back an earlier addition. The change is booked on the region that is current at
    // the time of the call.
    const int32_t d = added ? 1 : -1;
    m_additions += d;
    m_regionCounts[m_currentRegion] += d;
}

void CountProofreader::RecordDeletion(bool deleted)
{
    // The region's count moves against the deletion total: a deletion in a region of 40 leaves 39,
    // and undoing it restores 40.
    const int32_t d = deleted ? 1 : -1;
    m_deletions += d;
    m_regionCounts[m_currentRegion] -= d;
}

CountProofreader::ProofStatistics CountProofreader::ComputeStatistics() const
{
    // The region maps are built together, and Resume restores both from
    // one record; a region without a count (a damaged stored record) counts
    // as empty rather than ending the frame.
    std::vector<int32_t> sample;
    // The current region belongs to the sample even before Update has given it any time.
    for (const auto& [region, time] : m_regionTimes) {
        if (time > 0.0f || region == m_currentRegion) {
            const auto count = m_regionCounts.find(region);
            sample.push_back(count != m_regionCounts.end() ? count->second : 0);
        }
    }
    ProofStatistics statistics;
    const float m = static_cast<float>(sample.size());
    int64_t sum = 0;
    for (int32_t x : sample)
        sum += x;
    statistics.mean = static_cast<float>(sum) / m;
    float squares = 0.0f;
    for (int32_t x : sample)
        squares += (static_cast<float>(x) - statistics.mean) * (static_cast<float>(x) - statistics.mean);
    // Divides by the sample size, not by one less: counts of 40, 50 and 60 have a mean of 50 and a
    // deviation of sqrt(200 / 3), about 8.16.
    statistics.standardDeviation = std::sqrt(squares / m);

    // The error shrinks as the sample nears the whole: with 7 of 27 regions proofed, the first
    // factor is sqrt(20 / 26), about 0.88, and it reaches 0 when no region is left. A single
    // region skips the formula, whose N - 1 would be zero.
    const float N = static_cast<float>(m_totalRegions);
    const float n = static_cast<float>(m_regionsProofed);
    if (m_totalRegions < 2) {
        statistics.samplingError = 0.0f;
    } else {
        const float t = m_regionsProofed < 30 ? 1.96f : 4.3f;
        statistics.samplingError =
            std::sqrt((N - n) / (N - 1.0f)) * (statistics.standardDeviation / std::sqrt(n)) * t;
    }
    return statistics;
}

std::pair<glm::vec3, glm::vec3> CountProofreader::GetRegionBox() const
{
    // Without a valid region the box spans nearly the whole float range, so cropping to it hides
    // nothing. It is returned unwidened because its size would overflow a float.
    if (m_currentRegion < 0 || static_cast<size_t>(m_currentRegion) >= m_regionOrigins.size())
        return {glm::vec3(-3.0e38f), glm::vec3(3.0e38f)};
    const glm::vec3 o = m_regionOrigins[static_cast<size_t>(m_currentRegion)];
    return WithOverlap(o, o + m_regionSize);
}

void CountProofreader::CropDisplayToRegion(ICountingPointProject& project) const
{
    const auto [lower, upper] = GetRegionBox();
    if (OctreeDriver* octree = project.GetOctreeDriver())
        octree->SetRoiBounds(lower, upper);
    if (RenderSchemes* schemes = project.GetRenderSchemes())
        if (RenderSchemes::Render* render = schemes->GetRender(schemes->GetCurrentRenderID()))
            render->EnableOption("ROI", true, false);
    const std::shared_ptr<DenseVoxelRenderer> dense = project.GetDenseRenderer();
    const ITransformation* transformation = project.GetTransformation();
    if (dense && transformation) {
        // The dense renderer takes the region as fractions of the volume's box: 5 to 10 within 0
        // to 10 becomes 0.5 to 1. With the overlap added, they can fall outside 0 to 1.
        const Box box = transformation->GetBox();
        const glm::vec3 span = box.max - box.min;
        dense->SetRoiBox((lower - box.min) / span, (upper - box.min) / span, false);
    }
}

void CountProofreader::Update(float dt, GeometryRenderer* front, IRoomTextLines* room, ICountingPointProject* project)
{
    // Added before the statistics are computed. The index also creates a missing entry, so the
    // sample holds at least the current region and the mean never divides by zero.
    m_regionTimes[m_currentRegion] += dt;
    const ProofStatistics statistics = ComputeStatistics();
    const float N = static_cast<float>(m_totalRegions);

    if (room) {
        room->PushFormattedTextline(FormatLine("<c#20a0d0ff>Original Count: %d</c>", m_originalCount));
        room->PushFormattedTextline(
            FormatLine("<c#20a0d0ff>Final Count: %d</c>", m_originalCount + m_additions - m_deletions));
        // The sample's mean stands for each region: a mean of 50 over 27 regions predicts 1350
        // points.
        room->PushFormattedTextline(
            FormatLine("<c#20a0d0ff>Total Count Predicted: %f points</c>", double(N * statistics.mean)));
        room->PushFormattedTextline(FormatLine("<c#20a0d0ff>False Negatives (Additions): %d</c>", m_additions));
        room->PushFormattedTextline(FormatLine("<c#20a0d0ff>False Positives (Deletions): %d</c>", m_deletions));
        room->PushFormattedTextline(FormatLine("<c#20a0d0ff>Average Region Count: %f</c>", double(statistics.mean)));
        room->PushFormattedTextline(
            FormatLine("<c#20a0d0ff>Average Region Variance: +/- %f</c>", double(statistics.standardDeviation)));
        room->PushFormattedTextline(FormatLine("<c#20a0d0ff>Total Count After Correction: %f +/- %f</c>",
                                               double(N * statistics.mean), double(N * statistics.samplingError)));
        room->PushFormattedTextline(
            FormatLine("<c#20a0d0ff>Current Subregion Time: %f seconds</c>", double(m_regionTimes[m_currentRegion])));
    }

    const bool haveRegion =
        m_currentRegion >= 0 && static_cast<size_t>(m_currentRegion) < m_regionOrigins.size();
    if (front && haveRegion) {
        const glm::vec3 o = m_regionOrigins[static_cast<size_t>(m_currentRegion)];
        const glm::vec3 f = o + m_regionSize;
        // cXYZ: 0 takes the origin's coordinate on that axis, 1 the far one.
        auto corner = [&](int x, int y, int z) { return glm::vec3(x ? f.x : o.x, y ? f.y : o.y, z ? f.z : o.z); };
        struct Edge {
            int a[3];
            int b[3];
        };
        // The bottom face and the two near uprights green, the rest red.
        static constexpr Edge kEdges[12] = {
            {{0, 0, 0}, {1, 0, 0}}, {{0, 0, 0}, {0, 1, 0}}, {{1, 0, 0}, {1, 1, 0}}, {{0, 1, 0}, {1, 1, 0}},
            {{0, 0, 0}, {0, 0, 1}}, {{1, 0, 0}, {1, 0, 1}}, {{0, 1, 0}, {0, 1, 1}}, {{1, 1, 0}, {1, 1, 1}},
            {{0, 0, 1}, {1, 0, 1}}, {{0, 0, 1}, {0, 1, 1}}, {{1, 0, 1}, {1, 1, 1}}, {{0, 1, 1}, {1, 1, 1}},
        };
        for (int i = 0; i < 12; ++i) {
            const Edge& edge = kEdges[i];
            // The colour follows the position in kEdges, so reordering that table changes which
            // edges are green.
            const glm::ivec4& color = i < 6 ? kNearEdgeColor : kFarEdgeColor;
            front->AddVertex(corner(edge.a[0], edge.a[1], edge.a[2]), kEdgeSize, color);
            front->AddVertex(corner(edge.b[0], edge.b[1], edge.b[2]), kEdgeSize, color);
            // Committed after each pair of vertices so that one edge isn't joined to the next.
            front->CommitLineStrip();
        }
    }

    if (project && haveRegion) {
        const CountingPointManager* manager = project->GetCountingPointManager();
        // Repeated on each update while the state is 1, so the crop follows a change of region
        // without NextRegion or PreviousRegion touching the renderers.
        if (manager && manager->GetState() == 1)
            CropDisplayToRegion(*project);
    }
}

// --- Ending and taking up again --------------------------------------------------

template <typename Copy>
void CountProofreader::PairSessionFields(ProofSession& s, Copy copy)
{
    // One list serves both directions, with the copy argument deciding which side is written. A
    // working member that has to survive Finish and Resume must be added here.
    copy(s.regionsProofed, m_regionsProofed);
    copy(s.totalRegions, m_totalRegions);
    copy(s.additions, m_additions);
    copy(s.deletions, m_deletions);
    copy(s.currentRegion, m_currentRegion);
    copy(s.stride, m_stride);
    copy(s.originalCount, m_originalCount);
    copy(s.percentProofed, m_percentProofed);
    copy(s.regionSize, m_regionSize);
    copy(s.firstCorner, m_firstCorner);
    copy(s.secondCorner, m_secondCorner);
    copy(s.proofedRegions, m_proofedRegions);
    copy(s.regionOrigins, m_regionOrigins);
    copy(s.regionTimes, m_regionTimes);
    copy(s.regionCounts, m_regionCounts);
}

void CountProofreader::Finish()
{
    // Computed first, because ClearWorkingState at the end empties the maps it reads.
    const ProofStatistics statistics = ComputeStatistics();
    ProofSession& s = m_session;
    PairSessionFields(s, [](auto& stored, const auto& member) { stored = member; });
    // 900 points with 12 additions and 30 deletions end at 882.
    s.finalCount = m_originalCount + m_additions - m_deletions;
    s.predictedTotal = static_cast<float>(m_totalRegions) * statistics.mean;
    s.proofTime = 0.0f;
    for (const auto& entry : m_regionTimes)
        s.proofTime += entry.second;
    s.mean = statistics.mean;
    s.standardDeviation = statistics.standardDeviation;
    s.samplingError = statistics.samplingError;
    ClearWorkingState();
}

void CountProofreader::Resume()
{
    // The stride table stays empty: a resumed session keeps its stride.
    ClearWorkingState();
    // The mean, deviation and error aren't taken back, since ComputeStatistics derives them again
    // from the restored counts and times.
    PairSessionFields(m_session, [](const auto& stored, auto& member) { member = stored; });
}

void CountProofreader::ClearSession()
{
    // The session in memory is cleared even with no database open; the working state of a running
    // session isn't affected.
    m_session = ProofSession();
    if (m_db.IsOpen())
        m_db.Delete(Keys::kProofSession);
}

void CountProofreader::PrintResults(IRoomTextLines* room) const
{
    if (!room)
        return;
    const ProofSession& s = m_session;
    room->PushFormattedTextline("<c#20a0d0ff>Proofread Session Results:</c>");
    room->PushFormattedTextline(FormatLine("<c#20a0d0ff>Original Count: %d</c>", s.originalCount));
    room->PushFormattedTextline(FormatLine("<c#20a0d0ff>Final Count: %d</c>", s.finalCount));
    room->PushFormattedTextline(FormatLine("<c#20a0d0ff>Total Count Predicted: %f points</c>", double(s.predictedTotal)));
    room->PushFormattedTextline(FormatLine("<c#20a0d0ff>False Negatives (Additions): %d</c>", s.additions));
    room->PushFormattedTextline(FormatLine("<c#20a0d0ff>False Positives (Deletions): %d</c>", s.deletions));
    room->PushFormattedTextline(
        FormatLine("<c#20a0d0ff>%d of %d Regions Proofed</c>", s.regionsProofed, s.totalRegions));
    room->PushFormattedTextline(FormatLine("<c#20a0d0ff>Average Region Count: %f</c>", double(s.mean)));
    room->PushFormattedTextline(
        FormatLine("<c#20a0d0ff>Average Region Variance: +/- %f</c>", double(s.standardDeviation)));
    // The sampling error is per region, so it is scaled by the number of regions to match the
    // predicted total, as in Update.
    room->PushFormattedTextline(FormatLine("<c#20a0d0ff>Total Count After Correction: %f +/- %f</c>",
                                           double(s.predictedTotal),
                                           double(static_cast<float>(s.totalRegions) * s.samplingError)));
    room->PushFormattedTextline(FormatLine("<c#20a0d0ff>Total Time to Proof: %f seconds</c>", double(s.proofTime)));
    room->PushFormattedTextline("<c#606060ff>Statistics can be exported with counting points</c>");
    room->PushFormattedTextline("<c#606060ff>from the annotations menu.</c>");
}
