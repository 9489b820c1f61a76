// What the tracing tool reads from its settings without a project.
#include "tools/skeletontools/SWCToolLogic.h"

#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <glm/gtc/matrix_transform.hpp>

namespace {

// Checks two free functions: FirstNodeType, which parses the type list and warns when it cannot,
// and SkeletonScale, which reduces a matrix to one factor.
TEST(SWCToolSettingsTest, TheFirstTypeNumberIsTheInitialNodeTypeAndAnythingElseGivesZero)
{
    struct Row {
        const char* swcTypes;
        int32_t type;
        bool warned;
    };
    // The number may stand before a colon or alone. A real 0 and the fallback 0 differ only in the
    // warning.
    constexpr Row kRows[] = {
        {"0:undefined;1:soma;2:axon", 0, false},
        {"3:basal dendrite;1:soma", 3, false},
        {"12", 12, false},
        {"soma:1;2:axon", 0, true},
        {"", 0, true},
    };
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.swcTypes);
        // A fresh capture per row keeps an earlier row's warning out of this check.
        LumivoxTest::LogCapture log;
        EXPECT_EQ(FirstNodeType(row.swcTypes), row.type);
        EXPECT_EQ(log.Contains("W: "), row.warned) << log.Text();
    }
}

TEST(SWCToolSettingsTest, TheSkeletonScaleIsTheLengthOfTheUnitDiagonal)
{
    EXPECT_NEAR(SkeletonScale(glm::mat4(1.0f)), 1.0f, 1e-5f);
    EXPECT_NEAR(SkeletonScale(glm::scale(glm::mat4(1.0f), glm::vec3(2.0f))), 2.0f, 1e-5f);
    // Translation does not count; a non-uniform scale gives the mean square.
    const glm::mat4 moved = glm::translate(glm::mat4(1.0f), glm::vec3(5.0f, 6.0f, 7.0f));
    EXPECT_NEAR(SkeletonScale(moved), 1.0f, 1e-5f);
    // The mean square is (1 + 1 + 16) / 3 = 6.
    EXPECT_NEAR(SkeletonScale(glm::scale(glm::mat4(1.0f), glm::vec3(1.0f, 1.0f, 4.0f))), std::sqrt(6.0f), 1e-5f);
}

} // namespace
