#include "tools/skeletontools/TracePatchAnalysis.h"

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr int kSize = TracePatchAnalysis::kSize;
constexpr int kRings = TracePatchAnalysis::kRings;
constexpr float kDarkSpread = 5.0f;

struct RingTable {
    uint32_t count[kRings];
    uint32_t histogram[kRings][256];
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

// The ring of a squared distance: trunc(sqrtf(d2)), kRings for rings beyond
// the table. Distances within the patch stay below 2 * 511^2 + 1.
const std::vector<uint16_t>& RingOfSquaredDistance()
{
    static const std::vector<uint16_t> rings = [] {
        const size_t limit = 2u * (kSize - 1) * (kSize - 1) + 1;
        std::vector<uint16_t> table(limit);
        for (size_t d2 = 0; d2 < limit; ++d2) {
            const int ring = static_cast<int>(std::sqrt(static_cast<float>(d2)));
            table[d2] = static_cast<uint16_t>(ring < kRings ? ring : kRings);
        }
        return table;
    }();
    return rings;
}

RingTable& Rings()
{
    static RingTable* table = new RingTable();
    return *table;
}

} // namespace

TracePatchEstimate TracePatchAnalysis::Analyse(const uint8_t* rows, size_t rowStride)
{
    const std::array<uint64_t, 256>& power = FourthPowers();
    // Centroid: 64-bit weights summed per row, the moments in double.
    double sum = 0.0, sumX = 0.0, sumY = 0.0;
    for (int y = 0; y < kSize; ++y) {
        const uint8_t* row = rows + static_cast<size_t>(y) * rowStride;
        uint64_t rowSum = 0;
        double rowX = 0.0;
        for (int x = 0; x < kSize; ++x) {
            const uint64_t w = power[row[x]];
            rowSum += w;
            if (w)
                rowX += static_cast<double>(w) * x;
        }
        sum += static_cast<double>(rowSum);
        sumX += rowX;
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
    const uint16_t* ringOf = RingOfSquaredDistance().data();
    int dx2[kSize];
    for (int x = 0; x < kSize; ++x)
        dx2[x] = (x - cx) * (x - cx);
    for (int y = 0; y < kSize; ++y) {
        const uint8_t* row = rows + static_cast<size_t>(y) * rowStride;
        const int dy2 = (y - cy) * (y - cy);
        for (int x = 0; x < kSize; ++x) {
            const int ring = ringOf[dx2[x] + dy2];
            if (ring < kRings) {
                ++table.count[ring];
                ++table.histogram[ring][row[x]];
            }
        }
    }

    // Profile: each well-filled ring weighs its median^4.
    double total = 0.0;
    double weights[kRings] = {};
    for (int j = 1; j < kRings; ++j) {
        const uint32_t n = table.count[j];
        if (n / static_cast<uint32_t>(j) < 2)
            continue;
        const uint32_t* bins = table.histogram[j];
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
