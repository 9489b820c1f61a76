/*
 * Builds a balanced tree by splitting the points at the median of one axis per level, then answers
 * radius queries by descending it. Build and Search must step through the axes in the same order,
 * because nodes do not store their axis.
 */
#include "analysis/KdTree.h"

#include <algorithm>

// The sentinel is made in the initialiser list because Build already hands it out. Each entry
// carries its original position, which sorting would otherwise lose.
KdTree::KdTree(const std::vector<std::vector<double>>& points) : m_sentinel(std::make_shared<KdNode>())
{
    std::vector<Entry> entries;
    entries.reserve(points.size());
    for (size_t i = 0; i < points.size(); ++i)
        entries.emplace_back(points[i], static_cast<uint64_t>(i));
    m_root = Build(entries.begin(), entries.size(), 0);
}

std::shared_ptr<KdNode> KdTree::Build(std::vector<Entry>::iterator begin, size_t count, size_t axis)
{
    // An empty list gives a node of its own (only the tree of no points has
    // one); an empty side below a median gets the sentinel.
    if (count == 0)
        return std::make_shared<KdNode>();
    if (count > 1) {
        std::sort(begin, begin + static_cast<std::ptrdiff_t>(count),
                  [axis](const Entry& a, const Entry& b) { return a.first.at(axis) < b.first.at(axis); });
    }
    // Of 5 sorted points the third becomes the node, with two on each side; of 2 the second does,
    // leaving the right side to the sentinel.
    const size_t half = count / 2;
    const auto median = begin + static_cast<std::ptrdiff_t>(half);
    const size_t next = (axis + 1) % begin->first.size();
    auto node = std::make_shared<KdNode>();
    node->index = median->second;
    node->point = median->first;
    node->left = half > 0 ? Build(begin, half, next) : m_sentinel;
    const size_t after = count - half - 1;
    node->right = after > 0 ? Build(median + 1, after, next) : m_sentinel;
    return node;
}

std::vector<uint64_t> KdTree::RadiusSearch(const std::vector<double>& query, double radius) const
{
    std::vector<uint64_t> found;
    Search(m_root, query, radius, 0, found);
    return found;
}

void KdTree::Search(const std::shared_ptr<KdNode>& node, const std::vector<double>& query, double radius,
                    size_t axis, std::vector<uint64_t>& found) const
{
    // The empty point test covers the root of a tree built from no points, which is not the
    // sentinel.
    if (!node || node == m_sentinel || node->point.empty())
        return;
    double squared = 0.0;
    for (size_t i = 0; i < node->point.size(); ++i) {
        const double d = node->point[i] - query.at(i);
        squared += d * d;
    }
    if (radius * radius >= squared)
        found.push_back(node->index);
    const double diff = node->point.at(axis) - query.at(axis);
    // A positive diff puts the query below the node on this axis, where the left side lies.
    const std::shared_ptr<KdNode>& nearSide = diff > 0.0 ? node->left : node->right;
    const std::shared_ptr<KdNode>& farSide = diff > 0.0 ? node->right : node->left;
    const size_t next = (axis + 1) % query.size();
    Search(nearSide, query, radius, next, found);
    if (diff * diff < radius * radius)
        Search(farSide, query, radius, next, found);
}
