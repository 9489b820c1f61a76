#include "volumerender/Frustum.h"

#include <glm/geometric.hpp>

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

bool Frustum::IntersectsBox(const Box& box) const
{
    for (const glm::vec4& plane : planes) {
        int inside = 0;
        for (int i = 0; i < 8; ++i) {
            const glm::vec3 corner((i & 1) ? box.max.x : box.min.x, (i & 2) ? box.max.y : box.min.y,
                                   (i & 4) ? box.max.z : box.min.z);
            if (glm::dot(glm::vec3(plane), corner) + plane.w >= 0.0f)
                ++inside;
        }
        if (inside == 0)
            return false;
    }
    for (int axis = 0; axis < 3; ++axis) {
        int above = 0, below = 0;
        for (const glm::vec3& corner : corners) {
            above += corner[axis] > box.max[axis] ? 1 : 0;
            below += corner[axis] < box.min[axis] ? 1 : 0;
        }
        if (above == 8 || below == 8)
            return false;
    }
    return true;
}
