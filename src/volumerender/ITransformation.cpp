/*
 * Gives the frame operations neutral bodies, where setters drop their argument and getters answer
 * with zero or identity, and builds model-space rays from world rays.
 */
#include "volumerender/ITransformation.h"

// A transformation without a user frame: the frame is the world itself.

ITransformation::~ITransformation() = default;

void ITransformation::SetFrameOrigin(const glm::vec3&) {}

void ITransformation::SetFrameRotation(const glm::mat4&) {}

glm::vec3 ITransformation::GetFrameOrigin() const
{
    return glm::vec3(0.0f);
}

glm::mat4 ITransformation::GetFrameRotation() const
{
    return glm::mat4(1.0f);
}

glm::vec3 ITransformation::WorldToFrame(const glm::vec3& point) const
{
    return point;
}

ITransformation::Ray ITransformation::WorldToProjectRay(const glm::vec3& point, const glm::vec3& direction) const
{
    const glm::mat4 toModel = GetInverseCorrectedTransform();
    Ray ray;
    // The fourth component 1 lets the matrix's translation move the point, while 0 keeps it out of
    // the direction.
    ray.point = glm::vec3(toModel * glm::vec4(point, 1.0f));
    ray.direction = glm::vec3(toModel * glm::vec4(direction, 0.0f));
    return ray;
}
