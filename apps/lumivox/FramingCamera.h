// The default viewpoint of `lumivox render`: a camera that frames the
// placed box of a volume, looking along the data's z axis (the first slices
// nearest) with the data's y axis pointing down the picture, as the slices
// look when shown as images.
//
// Plain values and functions; any thread.
#pragma once

#include "foundation/Camera.h"

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

namespace LumivoxCli {

// The share of the picture's half-width and half-height that FrameBox lets
// the box fill.
constexpr float kFramedFill = 0.9f;

struct FramedView {
    glm::vec3 eye{0.0f};
    // Unit vectors in the world.
    glm::vec3 direction{0.0f, 0.0f, -1.0f};
    glm::vec3 up{0.0f, 1.0f, 0.0f};
    float verticalFovDegrees = 0.0f;
    float aspect = 1.0f;
    float nearPlane = 0.0f;
    float farPlane = 0.0f;
    // Pixels per radian of the vertical field of view: the picture height
    // over the sum of the two vertical half-angles. The octree driver picks
    // its level of detail with it.
    float projectionScale = 0.0f;
    glm::mat4 view{1.0f};
    glm::mat4 projection{1.0f};
};

// The view of the box [boxMin, boxMax] (model space) placed in the world by
// `model`, for a picture of `pictureSize` pixels (both components above 0):
// every corner of the box projects inside the picture, with a margin, and
// the box's centre onto the picture's centre. `turnDegrees` turns the
// viewpoint about the picture's vertical axis through the box's centre
// (positive to the right: at 90 the view looks along the data's -x).
FramedView FrameBox(const glm::vec3& boxMin, const glm::vec3& boxMax, const glm::mat4& model,
                    const glm::ivec2& pictureSize, float turnDegrees = 0.0f);

// The view of the same box from the eye's side of its centre along the world
// direction `direction`, with `up` (across it) pointing up the picture, for a
// picture of `aspect` (width over height) and a vertical field of
// `verticalFovDegrees`: the distance is chosen as FrameBox chooses it, but
// the box fills at most the share `fill` (in (0, 1]) of the picture's
// half-width and half-height. The projection scale is left 0 (the caller's
// picture size decides it).
FramedView FrameBoxAlong(const glm::vec3& boxMin, const glm::vec3& boxMax, const glm::mat4& model,
                         const glm::vec3& direction, const glm::vec3& up, float aspect, float verticalFovDegrees,
                         float fill);

// A camera with the view's pose, frustum and projection scale, its matrices
// built.
SB::Camera MakeCamera(const FramedView& view);

} // namespace LumivoxCli
