/*
 * Computes the transform that carries one set of points onto another, in the order centroids,
 * spread, rotation, product of matrices. Both entry points share MeasureSpread. IsAlignable runs
 * the cheap tests first and then the whole alignment once to look at its result, so it has to come
 * before AlignPointPairs, which divides without any test of its own.
 */
#include "tools/scenetools/PointSetAlignment.h"

#include <Eigen/Core>
#include <Eigen/SVD>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include <algorithm>
#include <cmath>

namespace {

struct Spread {
    glm::vec3 centroidA{0.0f};
    glm::vec3 centroidB{0.0f};
    float rmsA = 0.0f;
    float rmsB = 0.0f;
};

// Needs at least one pair, as it divides by their number. The second pass measures from the
// centroids that the first one found.
Spread MeasureSpread(const std::vector<PointPair>& pairs)
{
    Spread spread;
    const float n = static_cast<float>(pairs.size());
    for (const PointPair& pair : pairs) {
        spread.centroidA += pair.first;
        spread.centroidB += pair.second;
    }
    spread.centroidA /= n;
    spread.centroidB /= n;
    float sumA = 0.0f;
    float sumB = 0.0f;
    for (const PointPair& pair : pairs) {
        const glm::vec3 a = pair.first - spread.centroidA;
        const glm::vec3 b = pair.second - spread.centroidB;
        sumA += glm::dot(a, a);
        sumB += glm::dot(b, b);
    }
    spread.rmsA = std::sqrt(sumA / n);
    spread.rmsB = std::sqrt(sumB / n);
    return spread;
}

bool IsFinite(const glm::mat4& m)
{
    const float* values = glm::value_ptr(m);
    return std::all_of(values, values + 16, [](float value) { return std::isfinite(value); });
}

} // namespace

glm::mat4 AlignPointPairs(const std::vector<PointPair>& pairs, bool meshMode)
{
    const Eigen::Index n = static_cast<Eigen::Index>(pairs.size());
    const Spread spread = MeasureSpread(pairs);
    // First points with a spread of 2 and second points with a spread of 6 give a scale of 3.
    const float scale = spread.rmsB / spread.rmsA;

    Eigen::MatrixXf a(4, n);
    Eigen::MatrixXf b(4, n);
    for (Eigen::Index i = 0; i < n; ++i) {
        const PointPair& pair = pairs[static_cast<size_t>(i)];
        const glm::vec3 ca = scale * (pair.first - spread.centroidA);
        const glm::vec3 cb = pair.second - spread.centroidB;
        // The centred points sum to zero, so the fourth component adds only n in the corner of H
        // and, up to rounding, does not mix with the rotation.
        a.col(i) << ca.x, ca.y, ca.z, 1.0f;
        b.col(i) << cb.x, cb.y, cb.z, 1.0f;
    }
    const Eigen::MatrixXf h = b * a.transpose();
    const Eigen::JacobiSVD<Eigen::MatrixXf> svd(h, Eigen::ComputeThinU | Eigen::ComputeThinV);
    const Eigen::MatrixXf r = svd.matrixU() * svd.matrixV().transpose();

    glm::mat4 rotation(1.0f);
    // glm counts columns first and Eigen rows first, so r(row, c) copies R as it stands and r(c,
    // row) transposes it.
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row)
            rotation[c][row] = meshMode ? r(c, row) : r(row, c);
    const glm::mat4 identity(1.0f);
    return glm::translate(identity, spread.centroidB) * rotation * glm::scale(identity, glm::vec3(scale)) *
           glm::translate(identity, -spread.centroidA);
}

bool IsAlignable(const std::vector<PointPair>& pairs, bool meshMode)
{
    if (pairs.empty())
        return false;
    // Points that coincide exactly may still leave a rounding residue
    // around their centroid: test them as given.
    bool firstsSpread = false;
    bool secondsSpread = false;
    for (const PointPair& pair : pairs) {
        firstsSpread = firstsSpread || pair.first != pairs.front().first;
        secondsSpread = secondsSpread || pair.second != pairs.front().second;
    }
    if (!firstsSpread || !secondsSpread)
        return false;
    const Spread spread = MeasureSpread(pairs);
    // Both sets must spread out: a collapsed first set divides by zero, a
    // collapsed second one gives scale 0.
    if (!(spread.rmsA > 0.0f) || !(spread.rmsB > 0.0f) || !std::isfinite(spread.rmsA) ||
        !std::isfinite(spread.rmsB))
        return false;
    const float scale = spread.rmsB / spread.rmsA;
    if (!std::isfinite(scale) || !(scale > 0.0f))
        return false;
    // Overflow inside the alignment shows only in its result, hence this last test.
    return IsFinite(AlignPointPairs(pairs, meshMode));
}
