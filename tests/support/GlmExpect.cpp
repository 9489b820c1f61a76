/*
 * Compares GLM values one component at a time with non-fatal expectations, so a single call can
 * report several mismatches and the test body still goes on.
 */
#include "support/GlmExpect.h"

#include <gtest/gtest.h>

namespace LumivoxTest {

void ExpectVecNear(const glm::vec3& actual, const glm::vec3& expected, float tolerance)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

void ExpectMatNear(const glm::mat4& actual, const glm::mat4& expected, float tolerance)
{
    // GLM indexes a matrix by column first, so actual[3][0] is row 0 of the last column.
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            EXPECT_NEAR(actual[c][r], expected[c][r], tolerance) << "column " << c << " row " << r;
}

} // namespace LumivoxTest
