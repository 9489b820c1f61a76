// The merge's kd-tree: the median split and its axis order, the one sentinel
// behind every missing child, and the radius search's inclusive bound and
// visiting order, checked against brute force.
#include "analysis/KdTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

TEST(KdTree, SplitsAtTheMedianAlongTurningAxesAndEndsEveryBranchInTheSentinel)
{
    // Sorted by x the order is 3, 1, 4, 0, 2: the median (position 2) is
    // index 4; the left pair splits on y, the right pair too.
    const KdTree tree({{3.0, 0.0}, {1.0, 5.0}, {4.0, 1.0}, {0.0, 2.0}, {2.0, 9.0}});
    const auto& root = tree.GetRoot();
    EXPECT_EQ(root->index, 4u);
    EXPECT_EQ(root->point, (std::vector<double>{2.0, 9.0}));
    // Left: indices 3 and 1, by y: 3 (y 2), 1 (y 5); median at 1 -> index 1.
    ASSERT_NE(root->left, tree.GetSentinel());
    EXPECT_EQ(root->left->index, 1u);
    EXPECT_EQ(root->left->left->index, 3u);
    EXPECT_EQ(root->left->right, tree.GetSentinel());
    // Right: indices 0 and 2, by y: 0 (y 0), 2 (y 1); median index 2.
    EXPECT_EQ(root->right->index, 2u);
    EXPECT_EQ(root->right->left->index, 0u);
    EXPECT_EQ(root->right->right, tree.GetSentinel());
    EXPECT_TRUE(tree.GetSentinel()->point.empty());
    EXPECT_FALSE(tree.GetSentinel()->left);

    const KdTree empty({});
    EXPECT_NE(empty.GetRoot(), empty.GetSentinel());
    EXPECT_TRUE(empty.RadiusSearch({0.0, 0.0, 0.0}, 5.0).empty());
}

TEST(KdTree, RadiusSearchIsInclusiveAndVisitsNodeThenNearThenFarSide)
{
    const KdTree line({{0.0, 0.0, 0.0}, {2.0, 0.0, 0.0}, {4.0, 0.0, 0.0}});
    // Root is index 1 (x 2); from x 0 the near side is the left one.
    EXPECT_EQ(line.RadiusSearch({0.0, 0.0, 0.0}, 2.0), (std::vector<uint64_t>{1, 0}));
    EXPECT_EQ(line.RadiusSearch({4.0, 0.0, 0.0}, 4.0), (std::vector<uint64_t>{1, 2, 0}));
    EXPECT_EQ(line.RadiusSearch({2.0, 0.0, 0.0}, 1.999), (std::vector<uint64_t>{1}));

    std::mt19937 random(7);
    std::uniform_real_distribution<double> coordinate(-10.0, 10.0);
    std::vector<std::vector<double>> points(300);
    for (auto& p : points)
        p = {coordinate(random), coordinate(random), coordinate(random)};
    const KdTree tree(points);
    for (int q = 0; q < 40; ++q) {
        const std::vector<double> query{coordinate(random), coordinate(random), coordinate(random)};
        const double radius = 0.5 + q * 0.2;
        std::vector<uint64_t> expected;
        for (size_t i = 0; i < points.size(); ++i) {
            double squared = 0.0;
            for (int a = 0; a < 3; ++a)
                squared += (points[i][a] - query[a]) * (points[i][a] - query[a]);
            if (squared <= radius * radius)
                expected.push_back(i);
        }
        std::vector<uint64_t> found = tree.RadiusSearch(query, radius);
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, expected) << "query " << q;
    }
}

} // namespace
