// Frustum: six planes and eight corners of a view volume, for culling the
// boxes of the block tree against a camera.
//
// Planes are (a, b, c, d) with a unit normal (a, b, c); a point p is inside a
// plane when a·p.x + b·p.y + c·p.z + d >= 0. Built from a clip matrix by
// FromMatrix, in the order right, left, bottom, top, far, near.
//
// A plain value: copies are independent, and a const frustum may be read
// from several threads.
#pragma once

#include "volumerender/ITransformation.h"

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include <array>

struct Frustum {
    std::array<glm::vec4, 6> planes{};
    std::array<glm::vec3, 8> corners{};
    // The per-axis bounds of `corners`, kept by FromMatrix: call
    // UpdateCornerBounds after changing the corners by hand.
    glm::vec3 cornerMin{0.0f};
    glm::vec3 cornerMax{0.0f};
    bool cornerNaN = false;

    void UpdateCornerBounds();

    // The planes of the clip matrix `m` (projection × view × model), each
    // divided by the length of its normal, and the corners where they meet.
    static Frustum FromMatrix(const glm::mat4& m);
    // The point common to three planes; the origin when two of them are
    // parallel.
    static glm::vec3 IntersectPlanes(const glm::vec4& p, const glm::vec4& q, const glm::vec4& r);

    // False when the box is wholly outside one plane, or wholly beyond the
    // frustum's corners on one axis; true otherwise (conservative).
    bool IntersectsBox(const Box& box) const;
    // The same answer found the long way, corner by corner: the reference the
    // fast test is held against, and its fallback when a value is NaN.
    bool IntersectsBoxByCorners(const Box& box) const;

    enum class BoxSide { Outside, Intersects, Inside };
    // IntersectsBox's answer (Outside when it is false), telling in addition
    // when the box is finite, has every corner inside every plane and lies
    // within the corners' bounds: Inside. Then every box within it passes
    // IntersectsBox as well (rounded plane values are monotonic in each
    // coordinate), so a traversal may skip the test below such a box.
    BoxSide ClassifyBox(const Box& box) const;

private:
    bool OutsideCornerBounds(const Box& box) const;
    bool OutsideCornerBoundsByCorners(const Box& box) const;
};
