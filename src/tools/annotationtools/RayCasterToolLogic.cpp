/*
 * Aims a box of rays with the controller, places it on a trigger release, and saves or clears the
 * outcome from the radial menu. Update snaps the size, applies a held length button and lets
 * FollowController compute m_boxTransform; OnButtonRelease and SaveActiveSite use that stored
 * matrix and do not recompute it. Once the caster has results, Update stops moving the box.
 * Placing, resetting and saving branch on the client state, which decides whether they publish,
 * act locally or do both. KeepSizes stores the sizes that ResetCaster brings back.
 */
#include "tools/annotationtools/RayCasterToolLogic.h"

#include "tools/Tool.h"
#include "tools/components/RadialMenuComponent.h"

#include "app/core/Core.h"
#include "foundation/VRWorldTransform.h"
#include "multiplayer/MultiplayerClient.h"
#include "projects/RayCaster.h"
#include "projects/VoxelProject.h"
#include "volumerender/ITransformation.h"
#include "volumerender/OctreeDriver.h"
#include "vr/VRDevice.h"

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include <algorithm>
#include <cmath>

namespace {

using Radial = RadialMenuComponent;

constexpr const char* kRayUpIcon = "Drone_SelfieStickUP.pvr";
constexpr const char* kRayDownIcon = "Drone_SelfieStickDOWN.pvr";
constexpr const char* kRayResetIcon = "Cutplane_ResetCut.pvr";
constexpr const char* kRaySaveIcon = "roiButton.pvr";

// The turn of the box for each lock mode, and the data axis (in the world)
// the box faces against: axial +90 degrees about x facing -z, sagittal +90
// degrees about z facing +x, coronal unturned facing -y.
glm::mat4 RayLockTurn(int mode)
{
    switch (mode) {
    case RayCasterToolLogic::kAxial: return glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(1, 0, 0));
    case RayCasterToolLogic::kSagittal: return glm::rotate(glm::mat4(1.0f), glm::radians(90.0f), glm::vec3(0, 0, 1));
    default: return glm::mat4(1.0f);
    }
}

// The result is compared with the pointing direction. A mode outside the three locks gives the
// zero vector, whose dot product is 0, so the box is not flipped.
glm::vec3 RayLockAxis(int mode, const glm::mat4& axes)
{
    switch (mode) {
    case RayCasterToolLogic::kAxial: return -glm::vec3(axes[2]);
    case RayCasterToolLogic::kSagittal: return glm::vec3(axes[0]);
    case RayCasterToolLogic::kCoronal: return -glm::vec3(axes[1]);
    default: return glm::vec3(0.0f);
    }
}

} // namespace

RayCasterToolLogic::~RayCasterToolLogic() = default;

VoxelProject* RayCasterToolLogic::Project() const
{
    return m_tool->m_core ? m_tool->m_core->GetCurrentProject() : nullptr;
}

RayCaster* RayCasterToolLogic::Caster() const
{
    const BaseProject* project = Project();
    return project ? project->GetRayCaster() : nullptr;
}

RadialMenuComponent* RayCasterToolLogic::Radial() const
{
    return m_tool->GetComponent<RadialMenuComponent>();
}

MultiplayerClient* RayCasterToolLogic::Client() const
{
    return m_tool->m_core ? m_tool->m_core->GetMultiplayerClient() : nullptr;
}

double RayCasterToolLogic::VoxelStep() const
{
    // The step comes from the main project, while Project() returns the current one, whose
    // placement the box uses; the two are separate lookups.
    BaseProject* main = m_tool->m_core ? m_tool->m_core->GetProject() : nullptr;
    VoxelProject* volume = BaseProject::ToVoxelProject(main);
    if (!volume)
        return 0.0;
    ProjectIO::Project file = volume->GetProjectFile();
    const glm::vec3 stack = volume->GetStackSize();
    // The negated comparison refuses a NaN side along with zero and negative ones.
    if (!file.GetImplementation() || !(stack.x > 0.0f))
        return 0.0;
    // With a stack 100 wide and voxels 0.5 wide there are 200 voxels, so the step is 0.005. A
    // voxel size of 0 makes the count infinite and the step 0, which callers take as no step.
    const double step = 1.0 / (static_cast<double>(stack.x) / static_cast<double>(file.GetVoxelSize().x));
    // A volume without a usable voxel size has no voxels to snap to.
    return std::isfinite(step) && step > 0.0 ? step : 0.0;
}

float RayCasterToolLogic::SnapWidth(float width, double step)
{
    if (step > width)
        return static_cast<float>(step);
    // Adding half a voxel before cutting off the remainder rounds to the nearest: with a step of
    // 0.004, 0.015 becomes 0.017, loses 0.001 and ends at 0.016. It also puts an already snapped
    // width in mid-cell, so the snap repeated at each update does not lose a voxel to rounding.
    // The step must be above 0, which both callers here check.
    const float x = static_cast<float>(width + step / 2.0);
    return static_cast<float>(x - std::fmod(static_cast<double>(x), step));
}

glm::mat4 RayCasterToolLogic::BoxShape(float r, float width, float distance, float depth)
{
    // The shift is applied before the scaling, so the box starts at the origin and grows along -y:
    // with r = 1, width 0.015 and distance 0.08 it spans x from -0.015 to 0.015 and y from -0.16
    // to 0. A longer distance thus leaves the controller's end in place.
    return glm::scale(glm::mat4(1.0f), glm::vec3(r * width, r * distance, r * depth)) *
           glm::translate(glm::mat4(1.0f), glm::vec3(0.0f, -1.0f, -1.0f));
}

void RayCasterToolLogic::Init(const pugi::xml_node&)
{
    RadialMenuComponent* radial = Radial();
    if (!radial)
        return;
    radial->SetLabel(Radial::kCenter, "Cancel");
    radial->SetLabel(Radial::kUp, "Increase Max Distance");
    radial->SetCallback(Radial::kUp, Radial::kEnter, [this] {
        m_increaseHeld = true;
        m_decreaseHeld = false;
    });
    radial->SetLabel(Radial::kDown, "Decrease Max Distance");
    radial->SetCallback(Radial::kDown, Radial::kEnter, [this] {
        m_increaseHeld = false;
        m_decreaseHeld = true;
    });
    for (int direction : {Radial::kUp, Radial::kDown}) {
        // Both leaving and clicking end a hold; a flag left set would keep changing the length at
        // each update.
        radial->SetCallback(direction, Radial::kLeave, [this] { ReleaseDistanceButtons(); });
        radial->SetCallback(direction, Radial::kClick, [this] { ReleaseDistanceButtons(); });
    }
    radial->SetLabel(Radial::kLeft, "Reset Ray Caster");
    radial->SetCallback(Radial::kLeft, Radial::kClick, [this] { ResetCaster(); });
    radial->SetLabel(Radial::kRight, "Save Active Site");
    radial->SetCallback(Radial::kRight, Radial::kClick, [this] { SaveActiveSite(); });
}

void RayCasterToolLogic::ReleaseDistanceButtons()
{
    m_increaseHeld = false;
    m_decreaseHeld = false;
}

void RayCasterToolLogic::LoadIcons()
{
    if (m_iconsLoaded)
        return;
    // Set before the radial menu is checked, so the load is tried only once, even if the menu is
    // absent.
    m_iconsLoaded = true;
    RadialMenuComponent* radial = Radial();
    if (!radial)
        return;
    // SetEntry shows a missing icon as a blank button; the labels and clicks
    // stay those of Init.
    radial->SetEntry(Radial::kUp, kRayUpIcon, "Increase Max Distance", [this] { ReleaseDistanceButtons(); });
    radial->SetEntry(Radial::kDown, kRayDownIcon, "Decrease Max Distance", [this] { ReleaseDistanceButtons(); });
    radial->SetEntry(Radial::kLeft, kRayResetIcon, "Reset Ray Caster", [this] { ResetCaster(); });
    radial->SetEntry(Radial::kRight, kRaySaveIcon, "Save Active Site", [this] { SaveActiveSite(); });
}

void RayCasterToolLogic::SetBoxWidth(float width)
{
    const double step = VoxelStep();
    if (step <= 0.0)
        return;
    m_boxWidth = SnapWidth(width, step);
    m_boxDepth = m_boxWidth;
}

void RayCasterToolLogic::Update(float)
{
    VoxelProject* project = Project();
    RayCaster* caster = Caster();
    if (!project || !caster)
        return;
    LoadIcons();
    const double step = VoxelStep();
    if (step > 0.0) {
        m_boxWidth = SnapWidth(m_boxWidth, step);
        m_boxDepth = m_boxWidth;
    }
    const ControllerPtr& controller = m_tool->m_controller;
    if (caster->HasResults() || !controller)
        return;
    if (m_increaseHeld)
        m_maxDistance += kDistanceStep;
    else if (m_decreaseHeld)
        m_maxDistance -= kDistanceStep;
    // Held from the default 0.08, the up button reaches the limit of 0.5 after about 168 updates.
    if (m_increaseHeld || m_decreaseHeld)
        m_maxDistance = std::clamp(m_maxDistance, kMinDistance, kMaxDistance);
    FollowController(*project, *caster, controller);
}

void RayCasterToolLogic::FollowController(VoxelProject& project, RayCaster& caster, const ControllerPtr& controller)
{
    const ITransformation* placement = project.GetTransformation();
    if (!placement)
        return;
    const float normalising = placement->GetNormalizingScale();
    const float r = normalising != 0.0f ? placement->GetScale() / normalising : placement->GetScale();
    const glm::mat4 shape = BoxShape(r, m_boxWidth, m_maxDistance, m_boxDepth);

    // m_core needs no check: Update has found a project, and Project() returns one only through
    // the core. Without a world transform the controller's own pose is used as it is.
    const SB::VRWorldTransform* world = m_tool->m_core->GetVRWorldTransform();
    const glm::vec3 position = world ? world->ToWorldPoint(controller->GetPosition()) : controller->GetPosition();
    const glm::mat4 orientation = world ? world->ToWorldMatrix(controller->GetMatrix()) : controller->GetMatrix();
    const glm::mat4 toModel = placement->GetInverseCorrectedTransform();
    const glm::vec4 p = toModel * glm::vec4(position, 1.0f);

    m_pose = toModel * orientation;
    // The translation comes from the controller's position and replaces whatever the matrix
    // product left in this column.
    m_pose[3] = p;
    m_flipped = false;
    if (m_lockMode != kUnlocked) {
        glm::mat4 axes = placement->GetTransform();
        axes[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
        const glm::vec3 pointing = glm::vec3(orientation * glm::vec4(0.0f, -1.0f, 0.0f, 0.0f));
        // Flipped when the lock axis runs against the controller's -y direction: with unrotated
        // data in axial mode the axis is (0, 0, -1), so pointing along +z gives a negative product
        // and a flip.
        m_flipped = glm::dot(RayLockAxis(m_lockMode, axes), pointing) < 0.0f;
        const glm::mat4 turned = RayLockTurn(m_lockMode) * toModel * placement->GetRotation();
        // Only the three axis columns are taken, so the lock changes the box's direction but not
        // its place at the controller.
        for (int column = 0; column < 3; ++column)
            m_pose[column] = turned[column];
    }
    const glm::mat4 flip = glm::scale(glm::mat4(1.0f), glm::vec3(1.0f, -1.0f, -1.0f));
    // Scaling y and z by -1 is a half turn about x, not a mirroring. Applied between pose and
    // shape, it swings the box about the controller's end.
    m_boxTransform = m_flipped ? m_pose * flip * shape : m_pose * shape;
    if (!caster.IsExportPending())
        caster.DrawCaster(m_boxTransform, m_tool->m_core->GetUserGeometrySync());
}

void RayCasterToolLogic::KeepSizes()
{
    m_savedWidth = m_boxWidth;
    m_savedDistance = m_maxDistance;
    m_savedDepth = m_boxDepth;
}

bool RayCasterToolLogic::OnButtonRelease(const ControllerPtr& controller, const ControllerPtr&, int button)
{
    VoxelProject* project = Project();
    RayCaster* caster = Caster();
    if (button != VRController::TriggerButton || !project || !caster || !controller || caster->HasResults())
        return false;
    MultiplayerClient* client = Client();
    const int state = client ? client->GetState() : 0;
    if (state == kConnected) {
        client->UpdateIsRayCasterSaved(false);
        client->UpdateRayCasterTransform(m_boxTransform);
        if (caster->GetAutoSave())
            client->UpdateIsRayCasterSaved(true);
    } else {
        if (state == kRecording) {
            client->UpdateIsRayCasterSaved(false);
            client->UpdateRayCasterTransform(m_boxTransform);
        }
        caster->SetTransform(m_boxTransform);
        // SaveActiveSite returns at once unless a site is pending.
        caster->SetSitePending(true);
        project->GetOctree()->RequestCastRays(true);
        caster->SetDirtyFlags(true, true);
    }
    if (caster->GetAutoSave())
        KeepSizes();
    return true;
}

void RayCasterToolLogic::ResetCaster()
{
    if (RayCaster* caster = Caster()) {
        MultiplayerClient* client = Client();
        const int state = client ? client->GetState() : 0;
        if (state == kConnected || state == kRecording)
            client->UpdateRayCasterTransform(glm::mat4(1.0f));
        if (state != kConnected) {
            caster->Reset();
            caster->SetDirtyFlags(true, true);
        }
    }
    if (const ControllerPtr& controller = m_tool->m_controller)
        controller->Vibrate(kResetPulse, 0);
    // This part runs even without a caster. Before the first KeepSizes the saved values are the
    // defaults, 0.015 wide and 0.08 long.
    m_boxWidth = m_savedWidth;
    m_maxDistance = m_savedDistance;
    m_boxDepth = m_savedDepth;
    m_increaseHeld = false;
    m_decreaseHeld = false;
}

void RayCasterToolLogic::SaveActiveSite()
{
    RayCaster* caster = Caster();
    if (!caster || !caster->IsSitePending())
        return;
    MultiplayerClient* client = Client();
    const int state = client ? client->GetState() : 0;
    if (state == kConnected) {
        client->UpdateIsRayCasterSaved(true);
    } else {
        if (state == kRecording)
            client->UpdateIsRayCasterSaved(true);
        caster->SaveSite();
        caster->ShowResults(m_boxTransform);
        caster->Reset();
        caster->SetDirtyFlags(true, true);
    }
    KeepSizes();
}
