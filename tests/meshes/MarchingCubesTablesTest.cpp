/*
 * Checks the marching cubes lookup tables, first on a few rows written out by hand and then on the
 * 256 cases by rules derived from the cube itself. A case index has one bit per corner, set when
 * the corner is inside. Corner and Inside turn the corner tables into geometry, from which the
 * second test computes the cut edges and the winding.
 */
#include "meshes/MarchingCubesTables.h"

#include <glm/geometric.hpp>
#include <glm/vec3.hpp>

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace MarchingCubesTables;

glm::vec3 Corner(int corner)
{
    return glm::vec3(kCornerOffsets[corner][0], kCornerOffsets[corner][1], kCornerOffsets[corner][2]);
}

bool Inside(int caseIndex, int corner)
{
    return ((caseIndex >> corner) & 1) != 0;
}

TEST(MarchingCubesTablesTest, KnownRowsOfBothTables)
{
    // Bit e of a mask stands for edge e: 0x109 has bits 0, 3 and 8, the edges that triangle row 1
    // names.
    const uint16_t firstRow[8] = {0x000, 0x109, 0x203, 0x30a, 0x406, 0x50f, 0x605, 0x70c};
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(kEdgeTable[k], firstRow[k]) << k;
    EXPECT_EQ(kEdgeTable[16], 0x190);
    EXPECT_EQ(kEdgeTable[17], 0x099);
    EXPECT_EQ(kEdgeTable[18], 0x393);

    struct Row {
        int index;
        std::vector<int> edges;
    };
    const Row rows[] = {
        {0, {}}, {1, {0, 8, 3}}, {2, {0, 1, 9}}, {3, {1, 8, 3, 9, 8, 1}}, {4, {1, 2, 10}}, {254, {0, 3, 8}}, {255, {}},
    };
    for (const Row& row : rows) {
        std::vector<int> edges;
        for (int i = 0; kTriangleTable[row.index][i] != -1; ++i)
            edges.push_back(kTriangleTable[row.index][i]);
        EXPECT_EQ(edges, row.edges) << "row " << row.index;
    }
}

// Every row names exactly the edges of its mask, at most five triangles,
// and winds each triangle from the inside corners towards the outside ones.
TEST(MarchingCubesTablesTest, EveryRowMatchesItsMaskAndWindsOutwards)
{
    for (int k = 0; k < 256; ++k) {
        uint16_t mask = 0;
        // The surface crosses an edge exactly when one of its ends is inside and the other is not.
        for (int e = 0; e < 12; ++e)
            if (Inside(k, kEdgeCorners[e][0]) != Inside(k, kEdgeCorners[e][1]))
                mask = static_cast<uint16_t>(mask | (1u << e));
        ASSERT_EQ(kEdgeTable[k], mask) << "case " << k;

        uint16_t named = 0;
        int count = 0;
        // The limit of 16 stops the walk in a row without its -1, which the next assertion then
        // reports.
        while (count < 16 && kTriangleTable[k][count] != -1)
            named = static_cast<uint16_t>(named | (1u << kTriangleTable[k][count++]));
        ASSERT_LT(count, 16) << "case " << k << " has no end mark";
        ASSERT_EQ(count % 3, 0) << "case " << k;
        EXPECT_LE(count / 3, 5) << "case " << k;
        EXPECT_EQ(named, mask) << "case " << k;

        for (int t = 0; t < count; t += 3) {
            glm::vec3 p[3];
            float outward = 0.0f;
            // Any point between the two ends would do for the winding; the midpoint is the
            // simplest.
            for (int j = 0; j < 3; ++j)
                p[j] = (Corner(kEdgeCorners[kTriangleTable[k][t + j]][0]) +
                        Corner(kEdgeCorners[kTriangleTable[k][t + j]][1])) * 0.5f;
            const glm::vec3 normal = glm::cross(p[1] - p[0], p[2] - p[0]);
            for (int j = 0; j < 3; ++j) {
                const int a = kEdgeCorners[kTriangleTable[k][t + j]][0];
                const int b = kEdgeCorners[kTriangleTable[k][t + j]][1];
                const glm::vec3 towardsOutside = Inside(k, a) ? Corner(b) - Corner(a) : Corner(a) - Corner(b);
                // The normal is summed against three inside-to-outside edge directions, so a
                // triangle wound the wrong way gives a negative total.
                outward += glm::dot(normal, towardsOutside);
            }
            EXPECT_GT(outward, 0.0f) << "case " << k << " triangle " << t / 3;
        }
    }
}

} // namespace
