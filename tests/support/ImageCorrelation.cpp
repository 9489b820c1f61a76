/*
 * Scores how alike two lists of values are in two passes: the means first, then the products of
 * the deviations from them.
 */
#include "support/ImageCorrelation.h"

#include <cmath>

namespace LumivoxTest {

double NormalisedCrossCorrelation(const std::vector<double>& a, const std::vector<double>& b)
{
    if (a.empty() || a.size() != b.size())
        return 0.0;
    double meanA = 0, meanB = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        meanA += a[i];
        meanB += b[i];
    }
    meanA /= static_cast<double>(a.size());
    meanB /= static_cast<double>(b.size());
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double da = a[i] - meanA, db = b[i] - meanB;
        ab += da * db;
        aa += da * da;
        bb += db * db;
    }
    // A constant image has no deviation, and the division below would be 0 / 0.
    if (aa <= 0 || bb <= 0)
        return 0.0;
    // For {1, 2, 3} and {2, 4, 6}, ab is 4, aa is 2 and bb is 8, so the result is 4 / sqrt(16) =
    // 1.
    return ab / std::sqrt(aa * bb);
}

} // namespace LumivoxTest
