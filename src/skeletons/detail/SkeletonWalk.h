// The depth-first walk the skeleton manager's walks share, on a stack of its
// own so that an unbranched chain of any length is walked.
//
// Private to the skeletons library. A plain function template; it holds no
// state between calls.
#pragma once

#include <cstdint>
#include <iterator>
#include <type_traits>
#include <utility>
#include <vector>

namespace Skeletons::detail {

// From `start` in neighbour-list order, never stepping onto `excluded` (at
// any depth), in the order of the recursive walk: a neighbour's whole branch
// before the next neighbour. Vertices are whatever handle the caller uses
// (ids or positions). `neighboursOf(v)` returns the vertex's neighbours as a
// range with begin() and end() that stays valid during the walk (a span or a
// reference to a list); `mark(n)` marks n and returns true when it was not
// marked before; `reach(n, from)` is called for each vertex newly reached,
// with the vertex it was reached from.
template <typename Vertex, typename NeighboursOf, typename Mark, typename Reach>
void WalkDepthFirst(Vertex start, Vertex excluded, NeighboursOf&& neighboursOf, Mark&& mark, Reach&& reach)
{
    using Iterator = decltype(std::begin(neighboursOf(start)));
    struct Frame {
        Vertex at;
        Iterator next;
        Iterator end;
    };
    const auto frameOf = [&neighboursOf](Vertex v) {
        auto&& neighbours = neighboursOf(v);
        return Frame{v, std::begin(neighbours), std::end(neighbours)};
    };
    std::vector<Frame> stack{frameOf(start)};
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.next == frame.end) {
            stack.pop_back();
            continue;
        }
        const Vertex n = *frame.next++;
        if (n == excluded || !mark(n))
            continue;
        const Vertex from = frame.at;
        reach(n, from);
        stack.push_back(frameOf(n));
    }
}

} // namespace Skeletons::detail
