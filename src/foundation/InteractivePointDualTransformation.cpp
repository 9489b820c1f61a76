/*
 * Adds to a point a notification on matrix updates and a second pose that plays no part in hit
 * tests.
 */
#include "foundation/InteractivePointDualTransformation.h"

#include "foundation/Assert.h"

void InteractivePointDualTransformation::SetMatrix(const glm::mat4& matrix)
{
    InteractivePoint::SetMatrix(matrix);
    // Comes after the base call so the callback reads the new pose; SetTransform alone does not
    // trigger it.
    if (m_onTransformSet)
        m_onTransformSet();
}

void InteractivePointDualTransformation::SetSecondTransform(const glm::vec3& position, const glm::mat4& rotation)
{
    m_secondPosition = position;
    m_secondRotation = rotation;
    VXASSERT(m_secondRotation[3][3] == 1.f, "rotationMatrix[3][3] is not 1.f");
}
