#include "FramingCamera.h"

#include <glm/geometric.hpp>
#include <glm/gtc/constants.hpp>
#include <glm/trigonometric.hpp>

#include <algorithm>
#include <array>
#include <cmath>

namespace LumivoxCli {
namespace {

constexpr float kVerticalFovDegrees = 40.0f;

// `fallback` when `v` has no direction.
glm::vec3 Direction(const glm::vec3& v, const glm::vec3& fallback)
{
    const float length = glm::length(v);
    return std::isfinite(length) && length > 1e-12f ? v / length : fallback;
}

// The eight corners of the box placed by `model`, and their centre.
std::array<glm::vec3, 8> PlacedCorners(const glm::vec3& boxMin, const glm::vec3& boxMax, const glm::mat4& model,
                                       glm::vec3& centre)
{
    std::array<glm::vec3, 8> corners;
    centre = glm::vec3(0.0f);
    for (int i = 0; i < 8; ++i) {
        const glm::vec3 local((i & 1) ? boxMax.x : boxMin.x, (i & 2) ? boxMax.y : boxMin.y,
                              (i & 4) ? boxMax.z : boxMin.z);
        corners[static_cast<size_t>(i)] = glm::vec3(model * glm::vec4(local, 1.0f));
        centre += corners[static_cast<size_t>(i)] / 8.0f;
    }
    return corners;
}

// Places the eye of `framed` (its direction, up, field and aspect set) on
// the line through the centre, far enough back that every corner falls
// within the share `fill` of both half-angles, with near and far planes
// around the box.
void PlaceEye(FramedView& framed, const std::array<glm::vec3, 8>& corners, const glm::vec3& centre, float fill)
{
    const glm::vec3 right = glm::normalize(glm::cross(framed.direction, framed.up));
    const float tanY = std::tan(glm::radians(framed.verticalFovDegrees) * 0.5f) * fill;
    const float tanX = tanY * framed.aspect;
    float distance = 0.0f;
    float nearest = 0.0f;
    float farthest = 0.0f;
    for (const glm::vec3& corner : corners) {
        const glm::vec3 offset = corner - centre;
        const float across = std::fabs(glm::dot(offset, right));
        const float upward = std::fabs(glm::dot(offset, framed.up));
        const float depth = glm::dot(offset, framed.direction);
        distance = std::max(distance, std::max(across / tanX, upward / tanY) - depth);
        nearest = std::min(nearest, depth);
        farthest = std::max(farthest, depth);
    }
    if (!(distance > 0.0f) || !std::isfinite(distance))
        distance = 1.0f;
    // A box seen edge-on from its nearest corner must still lie in front.
    distance = std::max(distance, -nearest * 1.05f + 1e-6f);
    framed.eye = centre - framed.direction * distance;
    framed.nearPlane = std::max((distance + nearest) * 0.5f, distance * 1e-3f);
    framed.farPlane = (distance + farthest) * 2.0f;
}

} // namespace

FramedView FrameBox(const glm::vec3& boxMin, const glm::vec3& boxMax, const glm::mat4& model,
                    const glm::ivec2& pictureSize, float turnDegrees)
{
    FramedView framed;
    framed.verticalFovDegrees = kVerticalFovDegrees;
    framed.aspect = static_cast<float>(std::max(pictureSize.x, 1)) / static_cast<float>(std::max(pictureSize.y, 1));
    glm::vec3 centre;
    const std::array<glm::vec3, 8> corners = PlacedCorners(boxMin, boxMax, model, centre);

    // Along the data's +z, with its -y up; the right axis is then its +x.
    framed.direction = Direction(glm::vec3(model * glm::vec4(0.0f, 0.0f, 1.0f, 0.0f)), glm::vec3(0.0f, 0.0f, 1.0f));
    const glm::vec3 down = glm::vec3(model * glm::vec4(0.0f, 1.0f, 0.0f, 0.0f));
    // Only the part of -y across the view is an up direction.
    framed.up = Direction(-(down - framed.direction * glm::dot(down, framed.direction)), glm::vec3(0.0f, -1.0f, 0.0f));
    if (turnDegrees != 0.0f) {
        // The eye walks around the centre to its right: the view turns
        // towards its left by the same angle.
        const glm::vec3 right = glm::normalize(glm::cross(framed.direction, framed.up));
        const float turn = glm::radians(turnDegrees);
        framed.direction = glm::normalize(framed.direction * std::cos(turn) - right * std::sin(turn));
    }
    PlaceEye(framed, corners, centre, kFramedFill);

    const float halfAngle = std::atan(std::tan(glm::radians(kVerticalFovDegrees) * 0.5f));
    framed.projectionScale = static_cast<float>(std::max(pictureSize.y, 1)) / (halfAngle + halfAngle);

    const SB::Camera camera = MakeCamera(framed);
    framed.view = *camera.GetViewMatrix();
    framed.projection = *camera.GetProjectionMatrix();
    return framed;
}

FramedView FrameBoxAlong(const glm::vec3& boxMin, const glm::vec3& boxMax, const glm::mat4& model,
                         const glm::vec3& direction, const glm::vec3& up, float aspect, float verticalFovDegrees,
                         float fill)
{
    FramedView framed;
    framed.verticalFovDegrees = verticalFovDegrees;
    framed.aspect = aspect > 0.0f ? aspect : 1.0f;
    framed.direction = Direction(direction, glm::vec3(0.0f, 0.0f, 1.0f));
    framed.up = Direction(up - framed.direction * glm::dot(up, framed.direction), glm::vec3(0.0f, 1.0f, 0.0f));
    glm::vec3 centre;
    const std::array<glm::vec3, 8> corners = PlacedCorners(boxMin, boxMax, model, centre);
    PlaceEye(framed, corners, centre, fill > 0.0f && fill <= 1.0f ? fill : kFramedFill);
    const SB::Camera camera = MakeCamera(framed);
    framed.view = *camera.GetViewMatrix();
    framed.projection = *camera.GetProjectionMatrix();
    return framed;
}

SB::Camera MakeCamera(const FramedView& view)
{
    SB::Camera camera;
    camera.SetPerspective(view.verticalFovDegrees, view.aspect);
    camera.SetNearFar(view.nearPlane, view.farPlane);
    camera.SetUp(view.up);
    camera.SetPosition(view.eye);
    camera.SetDirection(view.direction);
    camera.UpdateProjection();
    camera.SetProjectionScale(view.projectionScale);
    return camera;
}

} // namespace LumivoxCli
