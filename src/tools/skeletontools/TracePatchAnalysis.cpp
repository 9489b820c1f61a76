#include "tools/skeletontools/TracePatchAnalysis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace {

constexpr int kSize = TracePatchAnalysis::kSize;
constexpr int kRings = TracePatchAnalysis::kRings;
constexpr float kDarkSpread = 5.0f;

// The rings' shape, the same about every centroid. A pixel dx columns and dy
// rows from the centre lies on ring isqrt(dx^2 + dy^2) (what trunc(sqrtf())
// gives below 2^24); in a row dy away, ring j starts at column offset
// firstDx[dy][j] (kSize once it no longer starts inside a patch row).
struct RingGeometry {
    uint16_t ring[kSize][kSize];
    uint16_t firstDx[kSize][kRings + 1];
};

// Per ring a 256-bin histogram of its samples, whose bin 0 (never read by
// the median) holds the ring's sample count instead. Counts fit 16 bits: a
// ring of the patch holds at most about 2 pi 512 samples. `values` marks the
// values met in the patch, so that a median and the clearing after the
// analysis visit only their bins; `seen` collects them during the pass.
struct RingTable {
    uint16_t histogram[kRings][256];
    uint64_t values[4];
    int valueCount;
    uint8_t seen[256];
};

// v^4, exact in 64 bits (255^4 does not fit 32).
const std::array<uint64_t, 256>& FourthPowers()
{
    static const std::array<uint64_t, 256> powers = [] {
        std::array<uint64_t, 256> table{};
        for (uint64_t v = 0; v < 256; ++v)
            table[v] = v * v * v * v;
        return table;
    }();
    return powers;
}

int IntegerSquareRoot(int n)
{
    int root = static_cast<int>(std::sqrt(static_cast<double>(n)));
    while (root * root > n)
        --root;
    while ((root + 1) * (root + 1) <= n)
        ++root;
    return root;
}

const RingGeometry& Geometry()
{
    static const RingGeometry* geometry = [] {
        auto* made = new RingGeometry();
        for (int dy = 0; dy < kSize; ++dy) {
            for (int dx = 0; dx < kSize; ++dx)
                made->ring[dy][dx] = static_cast<uint16_t>(IntegerSquareRoot(dx * dx + dy * dy));
            for (int j = 0; j <= kRings; ++j) {
                // The least dx with dx^2 >= j^2 - dy^2.
                const int least = j * j - dy * dy;
                int dx = least <= 0 ? 0 : IntegerSquareRoot(least);
                if (dx * dx < least)
                    ++dx;
                made->firstDx[dy][j] = static_cast<uint16_t>(std::min(dx, kSize));
            }
        }
        return made;
    }();
    return *geometry;
}

RingTable& Rings()
{
    static RingTable* table = new RingTable();
    return *table;
}

int LowestBit(uint64_t bits)
{
#if defined(__GNUC__)
    return __builtin_ctzll(bits);
#else
    int bit = 0;
    while (!(bits & 1u)) {
        bits >>= 1;
        ++bit;
    }
    return bit;
#endif
}

// One past the last column of the run of `value` that starts at column x.
int RunEnd(const uint8_t* row, int x, uint8_t value)
{
    int end = x + 1;
    if (end == kSize || row[end] != value)
        return end;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Eight columns a step: the lowest differing byte is the first column off the run.
    const uint64_t pattern = 0x0101010101010101ull * value;
    for (; end + 8 <= kSize; end += 8) {
        uint64_t word;
        std::memcpy(&word, row + end, sizeof(word));
        if (const uint64_t diff = word ^ pattern)
            return end + LowestBit(diff) / 8;
    }
#endif
    while (end < kSize && row[end] == value)
        ++end;
    return end;
}

// Adds `amount` per pixel at column offsets from .. to of a row dy away from
// the centre to bin `bin` (and `alsoBin` when kBoth) of each pixel's ring, a
// ring at a time; pixels on rings from kRings on are left out.
template <bool kBoth>
void AddSpan(const RingGeometry& geometry, RingTable& table, int dy, int from, int to, int amount, int bin,
             int alsoBin = 0)
{
    const uint16_t* first = geometry.firstDx[dy];
    to = std::min(to, first[kRings] - 1);
    if (from > to)
        return;
    const auto add = [&](int ring, int pixels) {
        uint16_t* bins = table.histogram[ring];
        bins[bin] = static_cast<uint16_t>(bins[bin] + pixels * amount);
        if (kBoth)
            bins[alsoBin] = static_cast<uint16_t>(bins[alsoBin] + pixels * amount);
    };
    const int last = geometry.ring[dy][to];
    int start = from;
    for (int j = geometry.ring[dy][from]; j < last; ++j) {
        const int next = first[j + 1];
        add(j, next - start);
        start = next;
    }
    add(last, to + 1 - start);
}

// The value most row starts hold when they are a majority, otherwise 0.
uint8_t CommonValue(const uint8_t* rows, size_t rowStride)
{
    uint16_t votes[256] = {};
    for (int y = 0; y < kSize; ++y)
        ++votes[rows[static_cast<size_t>(y) * rowStride]];
    const uint16_t* most = std::max_element(votes, votes + 256);
    return *most > kSize / 2 ? static_cast<uint8_t>(most - votes) : 0;
}

// The least value i >= 2 whose samples 1 .. i are more than half of the
// ring's `count`; 0 when values 1 .. 254 never are.
int RingMedian(const RingTable& table, int j, uint32_t count)
{
    const uint16_t* bins = table.histogram[j];
    uint32_t running = 0;
    for (int word = 0; word < 4; ++word) {
        uint64_t bits = table.values[word];
        if (word == 3)
            bits &= ~(uint64_t{1} << 63); // value 255 is never a median
        for (; bits; bits &= bits - 1) {
            const int value = word * 64 + LowestBit(bits);
            running += bins[value];
            if (running > count / 2)
                return std::max(value, 2);
        }
    }
    return 0;
}

void ClearRings(RingTable& table)
{
    if (table.valueCount > 8) {
        std::memset(table.histogram, 0, sizeof(table.histogram));
    } else {
        for (int word = 0; word < 4; ++word) {
            for (uint64_t bits = table.values[word]; bits; bits &= bits - 1) {
                const int value = word * 64 + LowestBit(bits);
                for (int j = 0; j < kRings; ++j)
                    table.histogram[j][value] = 0;
            }
        }
        for (int j = 0; j < kRings; ++j)
            table.histogram[j][0] = 0;
    }
    std::memset(table.values, 0, sizeof(table.values));
    table.valueCount = 0;
}

// The rings' sample counts about the centre (cx, cy), which depend on it
// alone: the rows dy above and below it count alike, and so do the columns
// dx left and right of it.
void AddCounts(const RingGeometry& geometry, RingTable& table, int cx, int cy)
{
    const int narrowSide = std::min(cx, kSize - 1 - cx);
    for (int dy = 0; dy <= std::max(cy, kSize - 1 - cy); ++dy) {
        const int rowsAtDy = dy == 0 ? 1 : (cy - dy >= 0) + (cy + dy < kSize);
        AddSpan<false>(geometry, table, dy, 0, 0, rowsAtDy, 0);
        AddSpan<false>(geometry, table, dy, 1, narrowSide, 2 * rowsAtDy, 0);
        AddSpan<false>(geometry, table, dy, narrowSide + 1, std::max(cx, kSize - 1 - cx), rowsAtDy, 0);
    }
}

// The value histograms about the centre (cx, cy), a run of one value at a
// time; marks the values met. Runs of the patch's common value are skipped:
// its bin first gathers the samples of every other value (zeros too), and is
// the count less those after the pass. Zeros are only counted.
void AddValues(const RingGeometry& geometry, RingTable& table, const uint8_t* rows, size_t rowStride, int cx, int cy)
{
    const uint8_t common = CommonValue(rows, rowStride);
    const auto addRun = [&](int dy, int from, int to, uint8_t v) {
        if (!common)
            AddSpan<false>(geometry, table, dy, from, to, 1, v);
        else if (!v)
            AddSpan<false>(geometry, table, dy, from, to, 1, common);
        else
            AddSpan<true>(geometry, table, dy, from, to, 1, v, common);
    };
    for (int y = 0; y < kSize; ++y) {
        const uint8_t* row = rows + static_cast<size_t>(y) * rowStride;
        const int dy = std::abs(y - cy);
        const uint16_t* ringOf = geometry.ring[dy];
        for (int x = 0; x < kSize;) {
            const uint8_t v = row[x];
            const int end = RunEnd(row, x, v);
            if (v != common) {
                table.seen[v] = 1;
                const int last = end - 1;
                if (last == x && !common) { // a lone pixel straight into its ring
                    const int ring = ringOf[std::abs(x - cx)];
                    if (ring < kRings)
                        ++table.histogram[ring][v];
                } else if (last <= cx) {
                    addRun(dy, cx - last, cx - x, v);
                } else if (x > cx) {
                    addRun(dy, x - cx, last - cx, v);
                } else {
                    addRun(dy, 0, cx - x, v);
                    addRun(dy, 1, last - cx, v);
                }
            }
            x = end;
        }
    }
    table.seen[0] = 0; // bin 0 is the count
    table.seen[common] = common != 0;
    for (int v = 0; v < 256; ++v) {
        if (table.seen[v]) {
            table.values[v >> 6] |= uint64_t{1} << (v & 63);
            ++table.valueCount;
        }
        table.seen[v] = 0;
    }
    if (common) {
        for (int j = 0; j < kRings; ++j)
            table.histogram[j][common] = static_cast<uint16_t>(table.histogram[j][0] - table.histogram[j][common]);
    }
}

} // namespace

TracePatchEstimate TracePatchAnalysis::Analyse(const uint8_t* rows, size_t rowStride)
{
    const std::array<uint64_t, 256>& power = FourthPowers();
    // Centroid: exact 64-bit moments per row (a row's sum of v^4 x stays
    // below 2^50), the totals in double. Eight columns of one value weigh
    // in at once.
    double sum = 0.0, sumX = 0.0, sumY = 0.0;
    for (int y = 0; y < kSize; ++y) {
        const uint8_t* row = rows + static_cast<size_t>(y) * rowStride;
        uint64_t rowSum = 0, rowX = 0;
        for (int x0 = 0; x0 < kSize; x0 += 8) {
            uint64_t word;
            std::memcpy(&word, row + x0, sizeof(word));
            if (word == 0x0101010101010101ull * row[x0]) {
                const uint64_t w = power[row[x0]];
                rowSum += 8 * w;
                rowX += w * (8 * static_cast<uint64_t>(x0) + 28); // x0 + (x0 + 1) + ... + (x0 + 7)
                continue;
            }
            for (int x = x0; x < x0 + 8; ++x) {
                const uint64_t w = power[row[x]];
                rowSum += w;
                rowX += w * static_cast<uint64_t>(x);
            }
        }
        sum += static_cast<double>(rowSum);
        sumX += static_cast<double>(rowX);
        sumY += static_cast<double>(rowSum) * y;
    }
    TracePatchEstimate estimate;
    if (sum == 0.0) {
        estimate.centreX = kSize / 2;
        estimate.centreY = kSize / 2;
        estimate.spread = kDarkSpread;
        return estimate;
    }
    const int cx = static_cast<int>(sumX / sum);
    const int cy = static_cast<int>(sumY / sum);
    estimate.centreX = cx;
    estimate.centreY = cy;

    // Rings about the centroid.
    const RingGeometry& geometry = Geometry();
    RingTable& table = Rings();
    AddCounts(geometry, table, cx, cy);
    AddValues(geometry, table, rows, rowStride, cx, cy);

    // Profile: each well-filled ring weighs its median^4.
    double total = 0.0;
    double weights[kRings] = {};
    for (int j = 1; j < kRings; ++j) {
        const uint32_t n = table.histogram[j][0];
        if (n / static_cast<uint32_t>(j) < 2)
            continue;
        const double m = RingMedian(table, j, n);
        weights[j] = m * m * m * m;
        total += j * weights[j];
    }
    ClearRings(table);
    float moment = 0.0f;
    for (int j = 1; j < kRings; ++j) {
        const float j3 = static_cast<float>(j) * static_cast<float>(j) * static_cast<float>(j);
        moment += j3 * static_cast<float>(weights[j] / total);
    }
    estimate.spread = std::sqrt(2.0f * moment);
    return estimate;
}
