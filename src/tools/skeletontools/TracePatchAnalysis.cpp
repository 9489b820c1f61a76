#include "tools/skeletontools/TracePatchAnalysis.h"

#include <array>
#include <cmath>
#include <cstring>

namespace {

constexpr int kSize = TracePatchAnalysis::kSize;
constexpr int kRings = TracePatchAnalysis::kRings;
constexpr float kDarkSpread = 5.0f;

// Counts per ring fit 16 bits: a ring of the patch holds at most about
// 2 pi 256 samples. Bin 0 is never read by the median, so zeros are only
// counted.
struct RingTable {
    uint32_t count[kRings];
    uint16_t histogram[kRings][256];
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

RingTable& Rings()
{
    static RingTable* table = new RingTable();
    return *table;
}

// One half of a row, walking away from the centre column: `pixels` pixels
// from column `start` in steps of `step` (+1 or -1), the first at column
// offset `firstDx`, in a row `dy` away from the centre. The ring of a pixel is
// trunc(sqrtf(dx^2 + dy^2)); the squared distances stay below 2^24, where
// that is the integer square root, so it grows by a walk. Along a half-row
// the ring never falls, so the counts go in per run of one ring, and the
// histogram per run of one value within it.
void AddHalfRow(const uint8_t* row, int start, int step, int pixels, int firstDx, int dy, RingTable& table)
{
    const int dy2 = dy * dy;
    int ring = static_cast<int>(std::sqrt(static_cast<float>(firstDx * firstDx + dy2)));
    int runRing = ring;
    uint32_t runLength = 0;
    uint8_t runValue = 0;
    uint32_t valueRun = 0;
    const auto flushValue = [&] {
        if (runValue)
            table.histogram[runRing][runValue] = static_cast<uint16_t>(table.histogram[runRing][runValue] + valueRun);
        valueRun = 0;
    };
    int d2 = firstDx * firstDx + dy2;
    int nextSquare = (ring + 1) * (ring + 1);
    for (int i = 0; i < pixels; ++i, d2 += 2 * (firstDx + i) - 1) {
        while (d2 >= nextSquare) {
            ++ring;
            nextSquare += 2 * ring + 1;
        }
        if (ring >= kRings)
            break;
        if (ring != runRing) {
            table.count[runRing] += runLength;
            flushValue();
            runRing = ring;
            runLength = 0;
        }
        ++runLength;
        const uint8_t v = row[start + step * i];
        if (v != runValue) {
            flushValue();
            runValue = v;
        }
        ++valueRun;
    }
    if (runRing < kRings) {
        table.count[runRing] += runLength;
        flushValue();
    }
}

} // namespace

TracePatchEstimate TracePatchAnalysis::Analyse(const uint8_t* rows, size_t rowStride)
{
    const std::array<uint64_t, 256>& power = FourthPowers();
    // Centroid: exact 64-bit moments per row (a row's sum of v^4 x stays
    // below 2^50), the totals in double.
    double sum = 0.0, sumX = 0.0, sumY = 0.0;
    for (int y = 0; y < kSize; ++y) {
        const uint8_t* row = rows + static_cast<size_t>(y) * rowStride;
        uint64_t rowSum = 0, rowX = 0;
        for (int x = 0; x < kSize; ++x) {
            const uint64_t w = power[row[x]];
            rowSum += w;
            rowX += w * static_cast<uint64_t>(x);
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
    RingTable& table = Rings();
    std::memset(&table, 0, sizeof(table));
    for (int y = 0; y < kSize; ++y) {
        const uint8_t* row = rows + static_cast<size_t>(y) * rowStride;
        AddHalfRow(row, cx, -1, cx + 1, 0, y - cy, table);
        AddHalfRow(row, cx + 1, 1, kSize - 1 - cx, 1, y - cy, table);
    }

    // Profile: each well-filled ring weighs its median^4.
    double total = 0.0;
    double weights[kRings] = {};
    for (int j = 1; j < kRings; ++j) {
        const uint32_t n = table.count[j];
        if (n / static_cast<uint32_t>(j) < 2)
            continue;
        const uint16_t* bins = table.histogram[j];
        uint32_t running = bins[1];
        int median = 0;
        for (int i = 2; i <= 254; ++i) {
            running += bins[i];
            if (running > n / 2) {
                median = i;
                break;
            }
        }
        const double m = median;
        weights[j] = m * m * m * m;
        total += j * weights[j];
    }
    float moment = 0.0f;
    for (int j = 1; j < kRings; ++j) {
        const float j3 = static_cast<float>(j) * static_cast<float>(j) * static_cast<float>(j);
        moment += j3 * static_cast<float>(weights[j] / total);
    }
    estimate.spread = std::sqrt(2.0f * moment);
    return estimate;
}
