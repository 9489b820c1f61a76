// The depth-first walk the skeleton manager's walks share, on a stack of its
// own so that an unbranched chain of any length is walked.
//
// Private to the skeletons library. A plain function template; it holds no
// state between calls.
#pragma once

#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

namespace Skeletons::detail {

// From `start` in adjacency-list order, never stepping onto `excluded` (at
// any depth), in the order of the recursive walk: a neighbour's whole branch
// before the next neighbour. `neighboursOf(id)` returns the vertex's list,
// which must stay valid during the walk; `mark(n)` marks n and returns true
// when it was not marked before; `reach(n, from)` is called for each vertex
// newly reached, with the vertex it was reached from.
template <typename NeighboursOf, typename Mark, typename Reach>
void WalkDepthFirst(int64_t start, int64_t excluded, NeighboursOf&& neighboursOf, Mark&& mark, Reach&& reach)
{
    using List = std::remove_reference_t<decltype(neighboursOf(start))>;
    struct Frame {
        int64_t id;
        const List* neighbours;
        size_t next;
    };
    std::vector<Frame> stack{{start, &neighboursOf(start), 0}};
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next >= frame.neighbours->size()) {
            stack.pop_back();
            continue;
        }
        const int64_t n = (*frame.neighbours)[frame.next++];
        if (n == excluded || !mark(n))
            continue;
        const int64_t from = frame.id;
        reach(n, from);
        stack.push_back({n, &neighboursOf(n), 0});
    }
}

} // namespace Skeletons::detail
