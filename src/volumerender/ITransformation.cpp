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
