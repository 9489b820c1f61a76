/*
 * Mouse, wheel and key events become turns and zooms of the current project or movements of its
 * cut plane. The cut-plane mode flag, set by the key receiver, decides which of the two the wheel
 * and the drag act on. A drag turns the project at once, while zoom clicks and plane changes are
 * only recorded until Update applies them. The project is fetched anew in each step, so it may
 * change or vanish between events.
 */
#include "app/desktop/DesktopProjectController.h"

#include "app/core/Core.h"

#include "volumerender/ITransformation.h"
#include "foundation/VRWorldTransform.h"
#include "projects/MultiplayerHost.h"
#include "render/GeometryRenderer.h"

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>

#include <algorithm>
#include <cmath>

namespace {

using namespace SB::BasicEvents;

// The cut-plane handle: a thin stem from the plane to a knob this far out.
constexpr float kHandleLength = 0.15f;
constexpr float kStemRootSize = 0.001f;
constexpr float kHandleSize = 0.05f;
const glm::ivec4 kStemColour(38, 77, 94, 255);
const glm::ivec4 kKnobColour(76, 157, 189, 255);

// The heading of a direction about the vertical axis; false without a
// horizontal component.
bool HeadingOf(const glm::vec3& direction, float& heading)
{
    // Straight up or down has no heading, though atan2 would still return a number for it. A
    // direction of (0, 1, 0) gives a quarter turn, about 1.57.
    if (direction.x == 0.0f && direction.y == 0.0f)
        return false;
    heading = std::atan2(direction.y, direction.x);
    return true;
}

}  // namespace

void DesktopProjectController::Subscribe(SB::EventManager& events)
{
    events.Subscribe<OnKeyEvent>(this, 255);
    events.Subscribe<OnScrollEvent>(this, 255);
    events.Subscribe<OnMouseButtonEvent>(this, 255);
    events.Subscribe<OnMouseMoveEvent>(this, 255);
}

void DesktopProjectController::SetBlocked(bool blocked)
{
    // Key events are ignored while blocked, so a Shift release in that time would go unseen and
    // the mode would stay on if it were not ended here.
    m_blocked = blocked;
    if (blocked)
        m_cutPlaneMode = false;
}

void DesktopProjectController::EventReceiver_OnEvent(const OnKeyEvent& event)
{
    // This comes before the blocked test, so losing the project ends the mode in either case.
    if (!m_core || !m_core->GetCurrentProject()) {
        m_cutPlaneMode = false;
        return;
    }
    if (m_blocked || (event.action != KEY_PRESS && event.action != KEY_RELEASE))
        return;
    if (event.key == kKeyLeftShift) {
        m_cutPlaneMode = event.action == KEY_PRESS;
    } else if (event.key == kKeySpace && m_cutPlaneMode && event.action == KEY_PRESS) {
        // The plane stays where it is and shows its other side.
        m_cutPlaneNormal = -m_cutPlaneNormal;
        // Both signs must change together. With extent 2, normal (-1, 0, 0) and factor 0.5 put the
        // plane at (1, 0, 0); normal (1, 0, 0) and factor -0.5 give the same point, facing the
        // other way.
        m_cutPlaneFactor = -m_cutPlaneFactor;
    }
}

void DesktopProjectController::EventReceiver_OnEvent(const OnScrollEvent& event)
{
    if (m_blocked)
        return;
    // Every whole click counts, however many arrive between two frames.
    m_scrollAccumulator += event.amount;
    // Truncation goes towards zero, so both directions behave alike. Three events of 0.4 add up to
    // 1.2, which yields one click and leaves 0.2 for later.
    const float clicks = std::trunc(m_scrollAccumulator);
    if (clicks == 0.0f)
        return;
    m_scrollAccumulator -= clicks;
    // From the centre, 50 clicks of 0.02 take the plane to the end of its range, and further ones
    // are lost to the clamp.
    if (m_cutPlaneMode)
        m_cutPlaneFactor = std::clamp(m_cutPlaneFactor + clicks * kCutPlaneStep, -1.0f, 1.0f);
    else
        m_zoomSteps += static_cast<int>(clicks);
}

void DesktopProjectController::EventReceiver_OnEvent(const OnMouseButtonEvent& event)
{
    VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
    ITransformation* transform = project ? project->GetTransformation() : nullptr;
    if (m_blocked || !transform) {
        // A drag cut short by a menu or a closed project lets go of the
        // camera as its release would.
        if (m_rotating) {
            // Without this the next drag would measure its first turn from where this one ended.
            m_hasPreviousPoint = false;
            m_camera->SetLookAtMode(false);
        }
        m_rotating = false;
        return;
    }
    if (event.button != MOUSE_RIGHT)
        return;
    if (event.action == MOUSE_PRESS) {
        m_rotating = true;
        float heading = 0.0f;
        // The heading must be read before LookAt changes the view direction.
        const bool hasHeading = HeadingOf(m_camera->GetViewDirection(), heading);
        m_camera->SetLookAtMode(true);
        // The target is the project's origin carried into the world by its model matrix.
        m_camera->LookAt(glm::vec3(transform->GetCorrectedTransform() * glm::vec4(0.0f, 0.0f, 0.0f, 1.0f)));
        // The world turns with the camera, so the view keeps its heading.
        float newHeading = 0.0f;
        float delta = 0.0f;
        // If the heading goes from 0.5 to 0.8, the world turns by 0.3. When either view is
        // vertical, delta stays 0 and the world is left alone.
        if (hasHeading && HeadingOf(m_camera->GetViewDirection(), newHeading))
            delta = newHeading - heading;
        SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
        world->SetRotation(world->GetRotation() + delta);
    } else if (event.action == MOUSE_RELEASE) {
        m_rotating = false;
        m_hasPreviousPoint = false;
        m_camera->SetLookAtMode(false);
    }
}

void DesktopProjectController::EventReceiver_OnEvent(const OnMouseMoveEvent& event)
{
    if (m_blocked || !m_rotating)
        return;
    VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
    ITransformation* transform = project ? project->GetTransformation() : nullptr;
    if (!transform)
        return;
    const glm::vec4 point = ArcballPoint(event.x, event.y, event.width, event.height);
    // The first move of a drag only records its point, since a turn needs two.
    if (!m_hasPreviousPoint) {
        m_hasPreviousPoint = true;
    } else {
        const glm::mat4 rotation = GetArcballRotation(m_previousPoint, point, transform->GetCorrectedTransform());
        if (m_cutPlaneMode) {
            // The matrix is a pure rotation, so the w of 1 adds no shift. The project itself is
            // untouched here and need not be marked dirty.
            m_cutPlaneNormal = glm::vec3(rotation * glm::vec4(m_cutPlaneNormal, 1.0f));
        } else {
            transform->Rotate(rotation);
            project->SetIsTransformationDirty(true);
        }
    }
    // Each move becomes the start of the next, so the turns add up in small steps.
    m_previousPoint = point;
}

glm::vec4 DesktopProjectController::ArcballPoint(float x, float y, int width, int height)
{
    // Without a usable size the point nearest the viewer is returned, which avoids dividing by
    // zero.
    if (width <= 0 || height <= 0)
        return glm::vec4(0.0f, 0.0f, -1.0f, 1.0f);
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    // Pixels map to -1 to 1 with y turned upwards. The longer side is then stretched so the ball
    // stays round: in an 800 by 600 window, pixel (550, 300) gives x 0.375, scaled to 0.5, y 0 and
    // z about -0.87.
    float nx = 2.0f * x / w - 1.0f;
    float ny = 2.0f * (h - y) / h - 1.0f;
    if (w < h)
        ny *= h / w;
    else
        nx *= w / h;
    nx = std::clamp(nx, -1.0f, 1.0f);
    ny = std::clamp(ny, -1.0f, 1.0f);
    const float r = nx * nx + ny * ny;
    float nz = 0.0f;
    if (r > 1.0f) {
        // Dividing by the length pulls the point back to the rim, so the corner (1, 1) becomes
        // about (0.71, 0.71).
        const float length = std::sqrt(r);
        nx /= length;
        ny /= length;
    } else {
        nz = -std::sqrt(1.0f - r);
    }
    return glm::vec4(nx, ny, nz, 1.0f);
}

glm::mat4 DesktopProjectController::GetArcballRotation(const glm::vec4& from, const glm::vec4& to,
                                                       const glm::mat4& model) const
{
    const glm::mat4 inverseProjection = glm::inverse(*m_camera->GetProjectionMatrix());
    // The last column of this inverse is the eye's position in the project's frame, so the
    // directions below run from the eye through each point.
    const glm::mat4 toModel = glm::inverse(*m_camera->GetViewMatrix() * model);
    const auto directionOf = [&](const glm::vec4& point) {
        glm::vec4 e = inverseProjection * point;
        e /= e.w;
        return glm::normalize(glm::vec3(toModel * glm::vec4(glm::vec3(e), 1.0f)) - glm::vec3(toModel[3]));
    };
    const glm::vec3 a = directionOf(from);
    const glm::vec3 b = directionOf(to);
    const glm::vec3 axis = glm::cross(b, a);
    // Equal directions need no turn; opposite ones have no axis to turn about.
    if (a == b || glm::dot(axis, axis) == 0.0f)
        return glm::mat4(1.0f);
    // Rounding can lift the dot product of two unit vectors just above 1, where acos gives NaN,
    // hence the min. The axis need not have unit length, as glm::rotate normalises it.
    return glm::rotate(glm::mat4(1.0f), std::acos(std::min(1.0f, glm::dot(a, b))), axis);
}

void DesktopProjectController::Update()
{
    VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
    ITransformation* transform = project ? project->GetTransformation() : nullptr;
    if (!transform)
        return;
    if (m_cutPlaneMode)
        UpdateCutPlane();
    if (m_zoomSteps != 0) {
        // Clicks multiply, so three inward ones scale by 1.331, and opposite clicks within one
        // frame have already cancelled in the count.
        float scale = transform->GetScale();
        for (int step = 0; step < std::abs(m_zoomSteps); ++step)
            scale *= m_zoomSteps > 0 ? kZoomInFactor : kZoomOutFactor;
        transform->SetScale(scale);
        m_zoomSteps = 0;
        project->SetIsTransformationDirty(true);
    }
}

void DesktopProjectController::UpdateCutPlane()
{
    // Update has checked the core, project and transformation before calling, so they are used
    // here without a test.
    VoxelProject* project = m_core->GetCurrentProject();
    ITransformation* transform = project->GetTransformation();
    // The extent follows the current project's own box (its mesh set's once
    // projects have one), so switching between a main and an attached
    // project never cuts one with the other's size.
    const glm::vec3 corner = transform->GetBox().max;
    m_cutPlaneExtent = std::max(corner.x, std::max(corner.y, corner.z)) * kExtentPerCorner;
    // A project seen for the first time starts with the default plane, not with the one left over
    // from another project.
    if (!project->HasOnScreenCutPlaneConfig()) {
        m_cutPlaneNormal = glm::vec3(-1.0f, 0.0f, 0.0f);
        m_cutPlaneFactor = kInitialCutPlaneFactor;
        project->SetHasOnScreenCutPlaneConfig(true);
    }

    // Points on the plane satisfy dot(normal, p) + distance = 0, so the nearest one to the origin
    // is the normal times -distance. Factor 0.5 and extent 1.733 give 0.8665.
    const float distance = m_cutPlaneFactor * m_cutPlaneExtent;
    const glm::vec3 planePoint(transform->GetCorrectedTransform() * glm::vec4(m_cutPlaneNormal * -distance, 1.0f));
    const glm::vec3 handle =
        planePoint - kHandleLength * glm::vec3(transform->GetRotation() * glm::vec4(m_cutPlaneNormal, 0.0f));

    GeometryRenderer* glow = m_core->GetGeometryRenderer();
    // Each commit closes the vertices added before it, so the knob's vertex must follow the stem's
    // commit.
    glow->AddVertex(planePoint, kStemRootSize, kStemColour);
    glow->AddVertex(handle, kHandleSize, kStemColour);
    glow->CommitCylinderStrip();
    glow->AddVertex(handle, kHandleSize, kKnobColour);
    glow->CommitSWCSpheres();

    // The plane is set on the project first, because the list sent to the other users is read back
    // from it.
    project->SetCutPlaneObject(glm::vec4(m_cutPlaneNormal, distance), true);
    if (IMultiplayerClient* client = m_core->GetMultiplayerClient())
        client->UpdateCutplanes(project->GetPlaneList());
}
