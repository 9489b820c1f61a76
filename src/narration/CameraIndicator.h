// The camera indicator of the key-frame tracks: a short frustum of the main
// project's projection at a camera pose, drawn as glowing lines into the
// application's geometry renderer, with an optional number beside it.
//
// Free function; application thread (the label needs the GL context).
#pragma once

#include <glm/gtc/quaternion.hpp>
#include <glm/vec3.hpp>

#include <string>

class IKeyFrameTrackHost;

namespace Narration {

// Draws nothing without a main project or a geometry renderer; the label
// (when not empty) needs the label textures too.
void DrawCameraIndicator(IKeyFrameTrackHost& host, const glm::vec3& position, const glm::quat& rotation,
                         const glm::ivec3& colour, const std::string& label);

} // namespace Narration
