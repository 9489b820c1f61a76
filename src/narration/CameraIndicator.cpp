/*
 * Draws a camera pose as a small wire frustum. Clip-space cube corners go back through the inverse
 * of the main project's projection into view space and from there, by the pose, into the world, so
 * the shape follows the project's own field of view. The near face and four edges are committed as
 * line strips; a label, if given, follows as a billboard on the near plane.
 */
#include "narration/CameraIndicator.h"

#include "narration/CameraTrackCorners.h"
#include "narration/KeyFrameTrackHost.h"

#include "projects/BaseProject.h"
#include "projects/ProjectHost.h"

#include "render/GeometryRenderer.h"
#include "render/LabelTextureFactory.h"
#include "render/TextEngine.h"

#include <glm/gtc/matrix_transform.hpp>

#include <array>

namespace Narration {

namespace {

constexpr float kLineWidth = 0.001f;
constexpr int kNearAlpha = 75;
// Where between its near and far corner a drawn far corner lies.
constexpr float kFarShare = 0.0015f;
constexpr glm::vec4 kLabelCorner(0.825f, -0.75f, -1.0f, 1.0f);
constexpr glm::ivec2 kLabelPixels(40, 32);
constexpr float kLabelSize = 0.0012f;

} // namespace

void DrawCameraIndicator(IKeyFrameTrackHost& host, const glm::vec3& position, const glm::quat& rotation,
                         const glm::ivec3& colour, const std::string& label)
{
    IProjectCore* core = host.GetProjectCore();
    const BaseProject* main = host.GetProject();
    GeometryRenderer* renderer = core ? core->GetGeometryRenderer() : nullptr;
    if (!main || !renderer)
        return;

    const glm::mat4 pose = glm::translate(glm::mat4(1.0f), position) * glm::mat4_cast(rotation);
    const glm::mat4 unproject = glm::inverse(main->GetProjection());
    const auto place = [&](const glm::vec4& corner) {
        // An inverse projection generally leaves w unlike 1; without the division below the corner
        // would be wrongly scaled.
        const glm::vec4 view = unproject * corner;
        return glm::vec3(pose * (view / view.w));
    };
    std::array<glm::vec3, 8> corners;
    for (size_t i = 0; i < corners.size(); ++i) {
        const auto& c = kCameraTrackCubeCorners[i];
        corners[i] = place(glm::vec4(c[0], c[1], c[2], 1.0f));
    }
    // Pulls corners 4 to 7 almost back to their near partners, i - 4. With the near plane at 0.1
    // and the far plane at 100 the drawn depth is 0.1 * 0.9985 + 100 * 0.0015, about 0.25.
    for (size_t i = 4; i < corners.size(); ++i)
        corners[i] = corners[i - 4] * (1.0f - kFarShare) + corners[i] * kFarShare;

    const glm::ivec4 nearColour(colour, kNearAlpha);
    // Alpha 0 at the far ends makes each edge fade out.
    const glm::ivec4 farColour(colour, 0);
    for (size_t i : {0, 1, 3, 2, 0})
        renderer->AddVertex(corners[i], kLineWidth, nearColour);
    renderer->CommitLineStrip();
    for (size_t i : {0, 1, 3, 2}) {
        renderer->AddVertex(corners[i], kLineWidth, nearColour);
        renderer->AddVertex(corners[i + 4], kLineWidth, farColour);
        renderer->CommitLineStrip();
    }

    LabelTextureFactory* labels = core->GetLabelTextureFactory();
    if (label.empty() || !labels)
        return;
    const int style = TextEngine::GetInstance().GetStyleId("Large");
    std::shared_ptr<SB::Texture> texture =
        labels->GetTexture(label, glm::vec4(255.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f), style, kLabelPixels, false);
    renderer->AddVertex(place(kLabelCorner), kLabelSize, glm::ivec4(0, 0, 0, 255));
    renderer->SetBillboardTexture(std::move(texture), glm::ivec4(kLabelPixels, kLabelPixels / 2));
    renderer->CommitBillboards();
}

} // namespace Narration
