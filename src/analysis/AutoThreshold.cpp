/*
 * Scores each possible split of a histogram in linear time. One upward and one downward pass first
 * store the count, sum and sum of squares of both classes per split, so the last loop can judge a
 * split without going over its bins again. That loop keeps the split with the highest score.
 */
#include "analysis/AutoThreshold.h"

#include <cfloat>
#include <cmath>
#include <cstddef>

namespace {

// Empty classes keep a tiny weight, and a NaN becomes that weight too.
double Clip(double v)
{
    return v > static_cast<double>(FLT_MIN) ? v : static_cast<double>(FLT_MIN);
}

} // namespace

int32_t ComputeAutoThreshold(const std::vector<double>& histogram)
{
    const size_t n = histogram.size();
    // Fewer than two bins leave nothing to split, and n - 1 would wrap around for an empty
    // histogram.
    if (n <= 1)
        return 0;
    constexpr double kPriorVariance = 484.0; // tau = 22 bins

    double total = 0.0;
    for (double count : histogram)
        total += count;
    // This prior weight dwarfs realistic counts, so the class variances below come out at about
    // 484 whatever the data's own spread.
    const double nu = static_cast<double>(FLT_MAX) + total;
    const double kappa = static_cast<double>(FLT_MIN) + total;

    // Running sums of n, n x and n x^2 from the bottom (up to split i) and
    // from the top (down to split i + 1).
    const size_t splits = n - 1;
    std::vector<double> lowCount(splits), lowSum(splits), lowSquares(splits);
    std::vector<double> highCount(splits), highSum(splits), highSquares(splits);
    double c = 0.0, s = 0.0, q = 0.0;
    for (size_t i = 0; i < splits; ++i) {
        const double x = static_cast<double>(i);
        c += histogram[i];
        s += histogram[i] * x;
        q += x * histogram[i] * x;
        lowCount[i] = c;
        lowSum[i] = s;
        lowSquares[i] = q;
    }
    c = s = q = 0.0;
    // The test runs before the decrement, so the body sees splits - 1 down to 0 without the
    // unsigned index wrapping.
    for (size_t i = splits; i-- > 0;) {
        const double x = static_cast<double>(i + 1);
        c += histogram[i + 1];
        s += histogram[i + 1] * x;
        q += x * histogram[i + 1] * x;
        highCount[i] = c;
        highSum[i] = s;
        highSquares[i] = q;
    }

    int32_t best = 0;
    double bestScore = -INFINITY;
    for (size_t i = 0; i < splits; ++i) {
        const double w0 = Clip(lowCount[i]);
        const double w1 = Clip(highCount[i]);
        const double p0 = (1.0 / (w0 + w1)) * w0;
        const double p1 = (1.0 / (w0 + w1)) * w1;
        const double mu0 = lowSum[i] / w0;
        const double mu1 = highSum[i] / w1;
        // Squared deviation from the class mean: counts of 2 at bins 1 and 3 give w = 4, sum 8 and
        // squares 20, so mu = 2 and d = 20 - 16 = 4.
        const double d0 = lowSquares[i] - mu0 * w0 * mu0;
        const double d1 = highSquares[i] - mu1 * w1 * mu1;
        const double v0 = Clip((nu * p0 * kPriorVariance + d0) / (w0 + nu * p0));
        const double v1 = Clip((nu * p1 * kPriorVariance + d1) / (w1 + nu * p1));
        const double f0 = std::log(w0) * (2.0 * w0 + kappa) - (std::log(v0) * w0 + d0 / v0);
        const double f1 = std::log(w1) * (2.0 * w1 + kappa) - (std::log(v1) * w1 + d1 / v1);
        const double score = f0 + f1;
        // A NaN score fails this test too and cannot displace the best split.
        if (score > bestScore) {
            bestScore = score;
            best = static_cast<int32_t>(i);
        }
    }
    return best;
}
