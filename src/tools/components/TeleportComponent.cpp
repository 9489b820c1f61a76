/*
 * Runs the teleport gesture as a few flags and one millisecond counter. Press starts the aim,
 * Unpress either drops it or marks a jump as pending, and Update carries the pending jump out
 * before it aims again. While aiming, Update flies the arc, takes its hit point as the target,
 * lets SnapToChair replace it and decides from the walking area whether it may be jumped to. Jump
 * therefore uses the target and chair found by an earlier Update.
 */
#include "tools/components/TeleportComponent.h"

#include "tools/Tool.h"

#include "app/core/Core.h"
#include "app/vrscene/RoomManager.h"
#include "app/core/Tutorial.h"
#include "foundation/ConfigManager.h"
#include "foundation/VRWorldTransform.h"
#include "gui/GUILoader.h"
#include "projects/BaseProject.h"
#include "projects/MultiplayerHost.h"
#include "projects/VoxelProject.h"
#include "render/GeometryRenderer.h"
#include "vr/VRDevice.h"
#include "app/vrscene/VRSelector.h"

#include <glm/geometric.hpp>

namespace {

// The tutorial hears of presses and releases while it runs.
void TutorialReport(const char* action)
{
    Tutorial& tutorial = Tutorial::GetInstance();
    if (tutorial.IsActive())
        tutorial.CompleteAction(action);
}

glm::ivec3 ColorVariable(const char* name)
{
    // Channels from 0 to 1 are scaled and cut off, not rounded: 0.5 gives 127.
    const glm::vec4 color = GUILoader::GetInstance().GetColorVariable(name);
    return glm::ivec3(static_cast<int>(color.r * 255.0f), static_cast<int>(color.g * 255.0f),
                      static_cast<int>(color.b * 255.0f));
}

constexpr float kCrossHalf = 0.2f;
constexpr float kCrossLift = 0.05f;
constexpr float kCrossSize = 0.05f;
constexpr int kCrossAlpha = 200;
constexpr float kAreaLift = 0.01f;
constexpr float kAreaSize = 0.005f;
constexpr float kGridStep = 0.4f;
constexpr float kGridInset = 0.2f;
constexpr float kGridCrossHalf = 0.015f;
constexpr float kGridSize = 0.003f;

} // namespace

void TeleportComponent::Init(const pugi::xml_node&)
{
    m_aiming = false;
    m_chairSelected = false;
    m_pressMs = 0;
}

void TeleportComponent::Press()
{
    if (ConfigManager::GetBoolVariable("demoMode"))
        return;
    // A press during the wait after a release withdraws the waiting jump. The aim is still on at
    // that point, so it simply continues.
    m_jumpPending = false;
    if (m_aiming)
        return;
    m_aiming = true;
    m_targetValid = false;
    // Far from any likely target, so that the first mark of a new aim is more than kPulseDistance
    // away and gives a pulse.
    m_lastPulsePosition = glm::vec3(-100.0f);
    m_pressMs = 0;
    TutorialReport("TeleportPress");
}

void TeleportComponent::Unpress()
{
    if (ConfigManager::GetBoolVariable("demoMode"))
        return;
    // The counter serves twice: up to here it measured the hold, and from zero it now measures the
    // wait before the jump. A hold of 100 ms is still a tap; 101 ms makes the jump pending.
    const int32_t held = m_pressMs;
    m_pressMs = 0;
    if (held > kTapMs) {
        m_jumpPending = true;
    } else {
        m_aiming = false;
        m_targetValid = false;
        m_jumpPending = false;
    }
    TutorialReport("TeleportUnpress");
}

void TeleportComponent::Cancel()
{
    m_pressMs = 0;
    m_aiming = false;
    m_targetValid = false;
    m_jumpPending = false;
}

void TeleportComponent::Jump()
{
    Core* core = m_tool->m_core;
    SB::VRWorldTransform* world = core->GetVRWorldTransform();
    const glm::vec3 head = world->GetWorldHeadPosition();
    // The step from the head to the mark, applied to the world's translation. For a chair at
    // height 0 and a head at 1.7, d.z is -1.7 and the vertical part becomes -0.5, the difference
    // between 1.7 and a seated 1.2. In the other case d.z + head.z is just the target's own
    // height. Otherwise the height stays as it is.
    const glm::vec3 d = m_target - head;
    float vertical = 0.0f;
    if (m_chairSelected) {
        core->GetRoom()->SetSelectedChairTransform(m_chairTransform);
        BaseProject* project = core->GetProject();
        if (project &&
            core->GetMultiplayerClient()->GetWorldState().Get<bool>(StateSync::GlobalBlock::IsMirrorModeEnabled)) {
            core->GetRoom()->MoveTransformToFrontOfChair(project->GetTransformation());
            if (VoxelProject* attached = core->GetAttachedProject())
                core->GetRoom()->MoveTransformToFrontOfChair(attached->GetTransformation());
        }
        if (m_tool->m_controller)
            m_tool->m_controller->Vibrate(1.0f, 0);
        vertical = d.z + kSeatedHeadHeight;
    } else if (core->GetVRSelector() && core->GetVRSelector()->GetCurrentState() == kOculusSelectorState) {
        vertical = d.z + head.z;
    }
    world->AnimateTranslationTo(world->GetTranslation() + glm::vec3(d.x, d.y, vertical));
}

bool TeleportComponent::SnapToChair()
{
    RoomManager* room = m_tool->m_core->GetRoom();
    if (!room->GetTableMode())
        return false;
    // The first chair in the list within reach wins, even if a later one is nearer. The target
    // moves onto the chair, so the marks and the walking area test use the chair's place.
    for (const glm::mat4& chair : room->GetChairTransforms()) {
        const glm::vec3 position(chair[3]);
        if (glm::distance(m_target, position) < kChairSnapDistance) {
            m_target = position;
            m_chairTransform = chair;
            m_chairSelected = true;
            room->SetHighlightedChair(true, chair);
            return true;
        }
        m_chairSelected = false;
    }
    return false;
}

void TeleportComponent::DrawMarks(const glm::ivec3& color, const glm::ivec3& accent) const
{
    GeometryRenderer* renderer = m_tool->m_core->GetGeometryRenderer();
    const glm::vec3& t = m_target;
    const glm::ivec4 cross(color, kCrossAlpha);
    renderer->AddVertex(glm::vec3(t.x + kCrossHalf, t.y + kCrossHalf, t.z + kCrossLift), kCrossSize, cross);
    renderer->AddVertex(glm::vec3(t.x - kCrossHalf, t.y - kCrossHalf, t.z + kCrossLift), kCrossSize, cross);
    renderer->CommitCylinderStrip();
    renderer->AddVertex(glm::vec3(t.x + kCrossHalf, t.y - kCrossHalf, t.z + kCrossLift), kCrossSize, cross);
    renderer->AddVertex(glm::vec3(t.x - kCrossHalf, t.y + kCrossHalf, t.z + kCrossLift), kCrossSize, cross);
    renderer->CommitCylinderStrip();

    RoomManager* room = m_tool->m_core->GetRoom();
    const glm::vec3 lo = room->GetMinWalkingArea();
    const glm::vec3 hi = room->GetMaxWalkingArea();
    const float mid = (lo.z + hi.z) * 0.5f;
    const glm::ivec4 area(accent, 255);
    // Five corners close the outline, the first being repeated at the end. The two corners between
    // the lowest and the highest take the middle height.
    for (const glm::vec3& corner : {glm::vec3(hi.x, hi.y, hi.z), glm::vec3(hi.x, lo.y, mid), glm::vec3(lo.x, lo.y, lo.z),
                                    glm::vec3(lo.x, hi.y, mid), glm::vec3(hi.x, hi.y, hi.z)})
        renderer->AddVertex(corner + glm::vec3(0.0f, 0.0f, kAreaLift), kAreaSize, area);
    renderer->CommitLineStrip();

    // The crosses start 0.2 inside the low edge and stand 0.4 apart: an area from -1 to 1 gets
    // them at -0.8, -0.4, 0, 0.4 and 0.8.
    for (float x = lo.x + kGridInset; x < hi.x; x += kGridStep) {
        for (float y = lo.y + kGridInset; y < hi.y; y += kGridStep) {
            renderer->AddVertex(glm::vec3(x + kGridCrossHalf, y, kAreaLift), kGridSize, area);
            renderer->AddVertex(glm::vec3(x - kGridCrossHalf, y, kAreaLift), kGridSize, area);
            renderer->CommitLineStrip();
            renderer->AddVertex(glm::vec3(x, y + kGridCrossHalf, kAreaLift), kGridSize, area);
            renderer->AddVertex(glm::vec3(x, y - kGridCrossHalf, kAreaLift), kGridSize, area);
            renderer->CommitLineStrip();
        }
    }
}

void TeleportComponent::Update(float seconds)
{
    // The counter runs on even without a press, which is why the jump below also asks for
    // m_aiming: a release with no aim behind it can become pending but moves nothing.
    m_pressMs += static_cast<int32_t>(seconds * 1000.0f);
    if (m_jumpPending && m_pressMs > kTapMs) {
        if (m_aiming && m_targetValid)
            Jump();
        m_aiming = false;
        m_targetValid = false;
        m_jumpPending = false;
    }
    const ControllerPtr& controller = m_tool->m_controller;
    if (!m_aiming || !controller)
        return;
    Core* core = m_tool->m_core;
    const SB::VRWorldTransform* world = core->GetVRWorldTransform();
    const glm::vec3 origin = world->ToWorldPoint(controller->GetPosition());
    // The controller points along its negative z axis, the third column of its matrix.
    const glm::vec3 forward = -glm::vec3(world->ToWorldMatrix(controller->GetMatrix())[2]);
    m_arc.SetLaunch(origin + forward * kLaunchOffset, forward);
    m_arc.Draw(*core->GetGeometryRenderer(), seconds);
    m_target = m_arc.GetHitPoint();
    const bool chairHit = SnapToChair();

    if (glm::distance(m_lastPulsePosition, m_target) > kPulseDistance) {
        m_lastPulsePosition = m_target;
        controller->Vibrate(0.5f, 0);
    }

    const glm::ivec3 accent = ColorVariable("Accent");
    const glm::ivec3 green = ColorVariable(ConfigManager::GetBoolVariable("useColorBlindMode") ? "Accent" : "GreenTeleport");
    RoomManager* room = core->GetRoom();
    const glm::vec3 lo = room->GetMinWalkingArea();
    const glm::vec3 hi = room->GetMaxWalkingArea();
    // Tested after the snap, so a chair outside the area is refused as well. A mark exactly on the
    // edge counts as inside.
    const bool outside = m_target.x < lo.x || m_target.y < lo.y || m_target.x > hi.x || m_target.y > hi.y;
    glm::ivec3 color;
    if (outside) {
        color = glm::ivec3(kInvalidColor[0], kInvalidColor[1], kInvalidColor[2]);
        m_targetValid = false;
    } else {
        color = chairHit ? green : accent;
        m_targetValid = true;
    }
    // The colour depends on the hit point that Draw has just found, so the arc shows it from the
    // next Draw on, while the marks take it at once.
    m_arc.SetColor(color);
    DrawMarks(color, accent);
}
