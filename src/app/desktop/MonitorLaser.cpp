#include "app/desktop/MonitorLaser.h"

#include "app/core/Core.h"
#include "app/vrscene/VRSelector.h"
#include "foundation/VRWorldTransform.h"
#include "render/GeometryRenderer.h"

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include <cmath>

namespace {

// The beam's colour; its alpha follows the fade.
constexpr int kRed = 0, kGreen = 225, kBlue = 255;
// The beam starts this far along itself from the head, and this much lower,
// so that it does not fill the wearer's view.
constexpr float kStartOffset = 0.25f;
constexpr float kStartDrop = 0.1f;
constexpr float kLength = 100.0f;
// The lens model of the corrected back end.
constexpr float kLensCentreX = 0.33f, kLensCentreY = 0.37f;
constexpr float kLensK1 = 0.55f, kLensK2 = -0.25f;

glm::vec3 Unproject(const glm::mat4& inverse, const glm::vec2& point, float depth)
{
    const glm::vec4 p = inverse * glm::vec4(point, depth, 1.0f);
    return glm::vec3(p) / p.w;
}

}  // namespace

glm::vec2 MonitorLaser::MapIntoEye(const glm::vec2& screen, bool mirrorBothEyes, int selectorState, bool& secondEye)
{
    glm::vec2 eye;
    if (mirrorBothEyes) {
        secondEye = screen.x >= 0.0f;
        eye = glm::vec2(secondEye ? 2.0f * screen.x - 1.0f : 2.0f * screen.x + 1.0f, screen.y);
    } else {
        secondEye = false;
        eye = glm::vec2(screen.x, screen.y * 0.5f);
    }
    if (selectorState == kLensCorrectedState) {
        const glm::vec2 centre(secondEye ? -kLensCentreX : kLensCentreX, kLensCentreY);
        const glm::vec2 d = eye - centre;
        const float r2 = glm::dot(d, d);
        const float scale = 1.0f + kLensK1 * r2 + kLensK2 * r2 * r2;
        // At the centre the direction is undefined and the point stays; far
        // out (r > 1.8) the lens polynomial turns over, and the point is
        // left uncorrected rather than thrown through the centre.
        if (r2 > 0.0f && scale > 0.0f)
            eye = centre + d / scale;
    }
    return eye;
}

void MonitorLaser::OnMouse(const glm::vec2& mouse, const SB::ScreenBufferSizes& sizes)
{
    if (sizes.m_framebufferWidth <= 0 || sizes.m_framebufferHeight <= 0)
        return;
    const float windowHeight = static_cast<float>(sizes.m_windowHeight);
    const glm::vec2 screen(windowHeight * mouse.x / static_cast<float>(sizes.m_framebufferWidth),
                           (mouse.y * windowHeight - 1.0f) / static_cast<float>(sizes.m_framebufferHeight));

    VRSelector* selector = m_core->GetVRSelector();
    const std::shared_ptr<VRBackend> vr = selector ? selector->GetVR() : nullptr;
    bool secondEye = false;
    const glm::vec2 eye = MapIntoEye(screen, vr && vr->GetMirrorBothEyes(),
                                     selector ? selector->GetCurrentState() : 0, secondEye);

    const glm::mat4& projection = secondEye ? m_secondEyeProjection : m_firstEyeProjection;
    const glm::mat4 inverse = glm::inverse(projection * *m_core->GetCamera()->GetViewMatrix());
    const glm::vec3 nearPoint = Unproject(inverse, eye, -1.0f);
    const glm::vec3 farPoint = Unproject(inverse, eye, 1.0f);
    m_origin = m_core->GetVRWorldTransform()->GetWorldHeadPosition();
    m_direction = glm::normalize(farPoint - nearPoint);
    m_remainingTime = kFadeTime;
}

void MonitorLaser::Update(float dt)
{
    VRSelector* selector = m_core->GetVRSelector();
    const int state = selector ? selector->GetCurrentState() : 0;
    // No drone camera exists yet to hide the beam for.
    if (state == 0 || state == 1 || m_remainingTime <= 0.0f)
        return;

    glm::vec3 start = m_origin + kStartOffset * m_direction;
    start.z -= kStartDrop;
    const glm::vec3 end = start + kLength * m_direction;
    const int alpha = static_cast<int>(m_remainingTime / kFadeTime * 255.0f);
    const glm::ivec4 colour(kRed, kGreen, kBlue, alpha);

    GeometryRenderer* glow = m_core->GetGeometryRenderer();
    glow->AddVertex(start, 2.0f * kBeamRadius, colour);
    glow->CommitPoints();
    glow->AddVertex(start, kBeamRadius, colour);
    glow->AddVertex(end, kBeamRadius, colour);
    glow->CommitCylinderStrip();

    if (!m_active)
        m_remainingTime -= dt;
}
