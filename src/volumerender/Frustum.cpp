#include "volumerender/Frustum.h"

#include <glm/common.hpp>
#include <glm/geometric.hpp>

#include <cmath>

namespace {

glm::vec4 Row(const glm::mat4& m, int r)
{
    return glm::vec4(m[0][r], m[1][r], m[2][r], m[3][r]);
}

} // namespace

Frustum Frustum::FromMatrix(const glm::mat4& m)
{
    const glm::vec4 r1 = Row(m, 0), r2 = Row(m, 1), r3 = Row(m, 2), r4 = Row(m, 3);
    Frustum f;
    f.planes = {r4 - r1, r4 + r1, r4 + r2, r4 - r2, r4 - r3, r4 + r3};
    for (glm::vec4& plane : f.planes) {
        const float length = glm::length(glm::vec3(plane));
        // A degenerate row (a zero matrix) would turn into NaNs that cull
        // everything and nothing at random; it is kept as it is.
        if (length > 0.0f)
            plane /= length;
    }
    static constexpr int kTriples[8][3] = {{1, 2, 4}, {0, 2, 4}, {0, 3, 4}, {1, 3, 4},
                                           {1, 2, 5}, {0, 2, 5}, {0, 3, 5}, {1, 3, 5}};
    for (int i = 0; i < 8; ++i)
        f.corners[i] = IntersectPlanes(f.planes[kTriples[i][0]], f.planes[kTriples[i][1]], f.planes[kTriples[i][2]]);
    f.UpdateCornerBounds();
    return f;
}

glm::vec3 Frustum::IntersectPlanes(const glm::vec4& p, const glm::vec4& q, const glm::vec4& r)
{
    const glm::vec3 u(p), v(q), w(r);
    const glm::vec3 vw = glm::cross(v, w);
    const float d = glm::dot(u, vw);
    if (d == 0.0f)
        return glm::vec3(0.0f);
    return -(p.w * vw + q.w * glm::cross(w, u) + r.w * glm::cross(u, v)) / d;
}

namespace {

// The value of the plane at one point, evaluated exactly as everywhere else
// here: the per-corner test and the nearest-corner test must round alike.
inline float PlaneValue(const glm::vec4& plane, const glm::vec3& point)
{
    return glm::dot(glm::vec3(plane), point) + plane.w;
}

// The box corner where the plane's value is largest. Rounded products and
// sums are monotonic, so the rounded value there is also the largest rounded
// value over the eight corners: "no corner inside" is "this corner outside".
inline glm::vec3 FarthestCorner(const glm::vec4& plane, const Box& box)
{
    glm::vec3 corner;
    for (int axis = 0; axis < 3; ++axis)
        corner[axis] = plane[axis] * box.max[axis] >= plane[axis] * box.min[axis] ? box.max[axis] : box.min[axis];
    return corner;
}

// The box corner where the plane's value is smallest, by the same rounding
// argument as above.
inline glm::vec3 NearestCorner(const glm::vec4& plane, const Box& box)
{
    glm::vec3 corner;
    for (int axis = 0; axis < 3; ++axis)
        corner[axis] = plane[axis] * box.max[axis] >= plane[axis] * box.min[axis] ? box.min[axis] : box.max[axis];
    return corner;
}

} // namespace

bool Frustum::IntersectsBoxByCorners(const Box& box) const
{
    for (const glm::vec4& plane : planes) {
        int inside = 0;
        for (int i = 0; i < 8; ++i) {
            const glm::vec3 corner((i & 1) ? box.max.x : box.min.x, (i & 2) ? box.max.y : box.min.y,
                                   (i & 4) ? box.max.z : box.min.z);
            if (PlaneValue(plane, corner) >= 0.0f)
                ++inside;
        }
        if (inside == 0)
            return false;
    }
    return !OutsideCornerBounds(box);
}

void Frustum::UpdateCornerBounds()
{
    cornerMin = corners[0];
    cornerMax = corners[0];
    cornerNaN = false;
    for (const glm::vec3& corner : corners) {
        cornerMin = glm::min(cornerMin, corner);
        cornerMax = glm::max(cornerMax, corner);
        cornerNaN = cornerNaN || std::isnan(corner.x) || std::isnan(corner.y) || std::isnan(corner.z);
    }
}

bool Frustum::OutsideCornerBounds(const Box& box) const
{
    // A NaN corner can be neither above nor below, which min and max would
    // hide; such frusta take the corner-by-corner way.
    if (cornerNaN)
        return OutsideCornerBoundsByCorners(box);
    for (int axis = 0; axis < 3; ++axis) {
        if (cornerMin[axis] > box.max[axis] || cornerMax[axis] < box.min[axis])
            return true;
    }
    return false;
}

bool Frustum::OutsideCornerBoundsByCorners(const Box& box) const
{
    for (int axis = 0; axis < 3; ++axis) {
        int above = 0, below = 0;
        for (const glm::vec3& corner : corners) {
            above += corner[axis] > box.max[axis] ? 1 : 0;
            below += corner[axis] < box.min[axis] ? 1 : 0;
        }
        if (above == 8 || below == 8)
            return true;
    }
    return false;
}

bool Frustum::IntersectsBox(const Box& box) const
{
    for (const glm::vec4& plane : planes) {
        const float value = PlaneValue(plane, FarthestCorner(plane, box));
        if (value >= 0.0f)
            continue;
        if (std::isnan(value))
            return IntersectsBoxByCorners(box);
        return false;
    }
    return !OutsideCornerBounds(box);
}

Frustum::BoxSide Frustum::ClassifyBox(const Box& box) const
{
    // Non-finite boxes and NaN corners are never called inside: infinities
    // break the monotonicity the answer rests on.
    bool inside = !cornerNaN && std::isfinite(box.min.x) && std::isfinite(box.min.y) && std::isfinite(box.min.z) &&
                  std::isfinite(box.max.x) && std::isfinite(box.max.y) && std::isfinite(box.max.z);
    // The planes in IntersectsBox's order, so that a NaN met first falls back
    // exactly as there.
    for (const glm::vec4& plane : planes) {
        const float value = PlaneValue(plane, FarthestCorner(plane, box));
        if (!(value >= 0.0f)) {
            if (std::isnan(value))
                return IntersectsBoxByCorners(box) ? BoxSide::Intersects : BoxSide::Outside;
            return BoxSide::Outside;
        }
        inside = inside && PlaneValue(plane, NearestCorner(plane, box)) >= 0.0f;
    }
    if (OutsideCornerBounds(box))
        return BoxSide::Outside;
    if (inside) {
        for (int axis = 0; axis < 3; ++axis)
            inside = inside && cornerMin[axis] <= box.min[axis] && box.max[axis] <= cornerMax[axis];
    }
    return inside ? BoxSide::Inside : BoxSide::Intersects;
}
