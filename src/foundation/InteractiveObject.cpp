/*
 * Holds the pose, hover state, callbacks and hit tests of the pickable objects. Both SetMatrix
 * methods split a matrix into position and orientation and store them through SetTransform, and
 * GetMatrix puts the parts together again. A box keeps its uniform scale apart from the
 * orientation, so the scale is divided out on the way in and multiplied back on the way out.
 * Callbacks run inside the call that fires them.
 */
#include "foundation/InteractiveObject.h"

#include "foundation/Assert.h"

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>

#include <algorithm>
#include <cmath>

void InteractiveObject::SetTransform(const glm::vec3& position, const glm::mat4& rotation)
{
    m_position = position;
    m_rotation = rotation;
    VXASSERT(m_rotation[3][3] == 1.0f, "RotationMatrix[3].w is not equal to 1.0");
}

void InteractiveObject::SetHovered(bool on, bool hand)
{
    bool& flag = hand ? m_hoveredFirst : m_hoveredSecond;
    if (on == flag)
        return;
    std::function<void(bool)>& callback = on ? m_onHoverBegin : m_onHoverEnd;
    if (!callback)
        return;
    // The flag changes only afterwards, so IsHovered still gives the old state inside the
    // callback, and the object has to outlive the call.
    callback(hand);
    flag = on;
}

void InteractiveObject::Activate()
{
    m_activated = true;
    if (m_onActivate)
        m_onActivate();
}

void InteractiveObject::Deactivate()
{
    m_activated = false;
    if (m_onDeactivate)
        m_onDeactivate();
}

void InteractiveObject::Unselect()
{
    if (m_onUnselect)
        m_onUnselect();
}

void InteractiveObject::Release()
{
    if (!m_onRelease)
        return;
    // A copy: the callback may install another one or drop its owner.
    const std::function<void()> callback = m_onRelease;
    callback();
}

namespace {

// The first three columns of `matrix` divided by `divisor`, with the last
// column (0, 0, 0, 1).
glm::mat4 OrientationOf(const glm::mat4& matrix, float divisor)
{
    // Starting from the identity keeps the last column, and thus the assertion in SetTransform,
    // satisfied whatever `matrix` holds. The divisor must not be zero.
    glm::mat4 rotation(1.0f);
    for (int column = 0; column < 3; ++column)
        rotation[column] = glm::vec4(glm::vec3(matrix[column]) / divisor, 0.0f);
    return rotation;
}

}  // namespace

glm::mat4 InteractiveBox::GetMatrix() const
{
    return glm::translate(glm::mat4(1.0f), m_position) * m_rotation * glm::scale(glm::mat4(1.0f), glm::vec3(m_scale));
}

void InteractiveBox::SetMatrix(const glm::mat4& matrix)
{
    // Column lengths 1, 2 and 3 give scale 2 and stored columns of length 0.5, 1 and 1.5, so
    // GetMatrix still returns the uneven stretch.
    m_scale = (glm::length(glm::vec3(matrix[0])) + glm::length(glm::vec3(matrix[1])) +
               glm::length(glm::vec3(matrix[2]))) /
              3.0f;
    SetTransform(glm::vec3(matrix[3]), OrientationOf(matrix, m_scale));
}

bool InteractiveBox::Hit(const glm::vec3& point, float radius) const
{
    const glm::vec3 half = m_size * 0.5f;
    // The point relative to the box centre, in the box's own units.
    glm::vec3 local;
    // SetTransform accepts any matrix; one with a translation or projective part needs the full
    // inverse below.
    const bool affine = m_rotation[0][3] == 0.0f && m_rotation[1][3] == 0.0f && m_rotation[2][3] == 0.0f &&
                        m_rotation[3] == glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    if (affine) {
        // The scene tests every box on every query: a 3-by-3 inverse is a
        // third of the general one.
        local = glm::inverse(glm::mat3(m_rotation) * m_scale) * (point - m_position) - half;
    } else {
        const glm::mat4 toBox = glm::inverse(GetMatrix() * glm::translate(glm::mat4(1.0f), half));
        local = glm::vec3(toBox * glm::vec4(point, 1.0f));
    }
    // With size (2, 2, 2) and `local` (3, 0, 0), q is (2, -1, -1): outside is 2, inside 0, and a
    // radius from 1.95 up hits. At the centre outside is 0 and inside -1.
    const glm::vec3 q = glm::abs(local) - half;
    const float outside = glm::length(glm::max(q, glm::vec3(0.0f)));
    const float inside = std::min(std::max(q.x, std::max(q.y, q.z)), 0.0f);
    return radius >= outside + inside - kBoxHitTolerance;
}

glm::mat4 InteractivePoint::GetMatrix() const
{
    return glm::translate(glm::mat4(1.0f), m_position) * m_rotation;
}

void InteractivePoint::SetMatrix(const glm::mat4& matrix)
{
    // Any scale in the columns stays in the orientation and comes back from GetMatrix, but Hit
    // looks only at the radius.
    SetTransform(glm::vec3(matrix[3]), OrientationOf(matrix, 1.0f));
}

bool InteractivePoint::Hit(const glm::vec3& point, float radius) const
{
    // Unlike the box test, exact contact is no hit.
    return m_enabled && glm::distance(point, m_position) < radius + m_radius;
}
