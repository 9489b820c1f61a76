// KdTree: a small k-d tree over points of equal dimension, built once and
// searched for every point within a radius of a query. The automatic
// counter's merge finds the candidate neighbours of its end points with it.
//
// Every missing child of a node is the tree's one sentinel leaf (a node with
// no point and no children), so a search stops on meeting it.
//
// Thread safety: construction is single-threaded; a built tree may be
// searched from several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct KdNode {
    // The point's position in the list the tree was built from.
    uint64_t index = 0;
    std::vector<double> point;
    std::shared_ptr<KdNode> left;
    std::shared_ptr<KdNode> right;
};

class KdTree {
public:
    // All points must have the same number of coordinates.
    explicit KdTree(const std::vector<std::vector<double>>& points);

    // The indices of every point whose squared distance to `query` is at most
    // radius squared, in visiting order: a node before its near side, the
    // near side before the far side.
    std::vector<uint64_t> RadiusSearch(const std::vector<double>& query, double radius) const;

    const std::shared_ptr<KdNode>& GetRoot() const { return m_root; }
    const std::shared_ptr<KdNode>& GetSentinel() const { return m_sentinel; }

private:
    using Entry = std::pair<std::vector<double>, uint64_t>;

    std::shared_ptr<KdNode> Build(std::vector<Entry>::iterator begin, size_t count, size_t axis);
    void Search(const std::shared_ptr<KdNode>& node, const std::vector<double>& query, double radius,
                size_t axis, std::vector<uint64_t>& found) const;

    std::shared_ptr<KdNode> m_root;
    std::shared_ptr<KdNode> m_sentinel;
};
