/*
 * Moves, turns and scales the main and the attached project, or only their surfaces, with one hand
 * or two, and collects point pairs for an alignment. A press picks the target and records its
 * matrix together with the controller's frame; Update turns the controller's motion since then
 * into new matrices and writes them for two hands or for one; a release records everything anew
 * for the hand that still holds. The recorded matrices, held flags and point pairs are shared by
 * all instances, while the grab state and the controller frames belong to each one, so both must
 * be renewed together.
 */
#include "tools/scenetools/TransformationTool.h"

#include "tools/DefaultToolScene.h"
#include "tools/Tool.h"
#include "tools/ToolMenuHandler.h"
#include "tools/Toolchain.h"
#include "tools/components/DefaultComponents.h"

#include "app/core/Core.h"
#include "app/vrscene/ScreenSaver.h"
#include "app/vrscene/VRSelector.h"
#include "collision/CollisionModel.h"
#include "foundation/ConfigManager.h"
#include "foundation/VRWorldTransform.h"
#include "gui/GUILoader.h"
#include "meshes/MeshManager.h"
#include "meshes/MeshSet.h"
#include "meshes/SurfaceMesh.h"
#include "multiplayer/MultiplayerClient.h"
#include "narration/KeyFrameManager.h"
#include "projects/BaseProject.h"
#include "projects/VoxelProject.h"
#include "render/GeometryRenderer.h"
#include "render/LabelTextureFactory.h"
#include "render/TextEngine.h"
#include "render/TextureManager.h"
#include "render/UserGeometrySync.h"
#include "statesync/GlobalBlock.h"
#include "statesync/WorldState.h"
#include "volumerender/ITransformation.h"
#include "vr/VRDevice.h"

#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/matrix.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

using Radial = RadialMenuComponent;

// The icons, as the radial buttons name them.
enum Icon : int { kIconBlank = 0, kIconTeleport, kIconResetMesh, kIconLaserPointer, kIconSurfaceOnlyOn,
                  // kIconCount sizes the texture table in SetButton, which lists the textures in
                  // this same order.
                  kIconSurfaceOnlyOff, kIconCount };

// The grab state every instance shares: the two hands' instances and the
// display copies of other users' tools.
struct SharedGrab {
    // The last entry is the pending pair that the next point goes into, so one empty pair stands
    // for an empty set. ComputeAlignment takes the pending entry away, and AddPoint puts one back
    // if the list is empty.
    std::vector<TransformationTool::PointPair> pointPairs{TransformationTool::PointPair{}};
    // True between the first and the second point of the pending pair.
    bool awaitingSecondPoint = false;
    // While set, the tests against the projects' boxes are passed over and a placement grab takes
    // both projects.
    bool projectLock = false;
    // Set when a tip hit the project itself or its surfaces. With neither flag set, a grab moves
    // both projects together.
    bool mainHeld = false;
    bool attachedHeld = false;
    // The target's matrix at the moment of the grab. Results are computed from it each frame and
    // not from the last result, so errors do not add up.
    glm::mat4 mainGrabMatrix{1.0f};
    glm::mat4 mainGrabInverse{1.0f};
    glm::mat4 attachedGrabMatrix{1.0f};
    glm::mat4 attachedGrabInverse{1.0f};
    // Primary hand minus secondary hand at the grab, and below it their midpoint, both in the
    // space of the grabbed matrix.
    glm::vec3 mainHandVector{0.0f};
    glm::vec3 attachedHandVector{0.0f};
    glm::vec3 mainHandMidpoint{0.0f};
    glm::vec3 attachedHandMidpoint{0.0f};
};

SharedGrab& Shared()
{
    // Created at the first call and kept until the program ends.
    static SharedGrab shared;
    return shared;
}

glm::vec3 MapPoint(const glm::mat4& m, const glm::vec3& p)
{
    return glm::vec3(m * glm::vec4(p, 1.0f));
}

bool MoveMeshOnly(const BaseProject* project)
{
    return project && project->GetMoveMeshOnly();
}

// The pointer is borrowed from the project, which goes on owning the set. Null means that there is
// no volume project or no set.
MeshSet* MeshSetOf(BaseProject* project)
{
    VoxelProject* voxels = BaseProject::ToVoxelProject(project);
    return voxels ? voxels->GetMeshSetPtr().get() : nullptr;
}

bool HasSelectedMesh(const BaseProject* project)
{
    return project && project->GetMeshManager() && project->GetMeshManager()->GetSelectedMesh();
}

// Pressed: bit 1 of the button's state.
bool IsButtonDown(const std::shared_ptr<VRController>& controller, int button)
{
    if (!controller)
        return false;
    // A button beyond the end of the state list counts as released.
    const std::vector<int32_t>& states = controller->GetButtonStates();
    return button < static_cast<int>(states.size()) && (states[static_cast<size_t>(button)] & VRController::kPressed);
}

glm::ivec3 SplitARGB(int32_t argb)
{
    // The alpha byte is dropped: 0xFF204060 gives (32, 64, 96).
    const auto bits = static_cast<uint32_t>(argb);
    return glm::ivec3((bits >> 16) & 0xFFu, (bits >> 8) & 0xFFu, bits & 0xFFu);
}

glm::ivec4 ThemeColour(const char* variable)
{
    // The variables hold fractions, the renderer's vertices take 0 to 255: 0.5 becomes 127.
    return glm::ivec4(GUILoader::GetInstance().GetColorVariable(variable) * 255.0f);
}

// The pointer's text: what a click will do.
const char* PointerLabel(bool on)
{
    return on ? "Turn Off Pointer" : "Turn On Pointer";
}

} // namespace

// A new instance puts the shared state back to nothing held, no lock and one empty pair, for the
// instances that already exist as well. The recorded matrices can stay, because a press records
// them before they are used.
TransformationTool::TransformationTool(Tool* tool) : ToolComponent(tool)
{
    SharedGrab& shared = Shared();
    shared.awaitingSecondPoint = false;
    shared.mainHeld = false;
    shared.attachedHeld = false;
    shared.projectLock = false;
    shared.pointPairs.assign(1, PointPair{});
}

TransformationTool::~TransformationTool() = default;

// --- Shared state -------------------------------------------------------------

void TransformationTool::SetProjectLock(bool lock)
{
    Shared().projectLock = lock;
}

bool TransformationTool::GetProjectLock()
{
    return Shared().projectLock;
}

bool TransformationTool::IsMainHeld()
{
    return Shared().mainHeld;
}

bool TransformationTool::IsAttachedHeld()
{
    return Shared().attachedHeld;
}

bool TransformationTool::IsAwaitingSecondPoint()
{
    return Shared().awaitingSecondPoint;
}

const std::vector<TransformationTool::PointPair>& TransformationTool::GetPointPairs()
{
    return Shared().pointPairs;
}

// --- Surroundings -------------------------------------------------------------

BaseProject* TransformationTool::MainProject() const
{
    return m_tool->m_core ? m_tool->m_core->GetProject() : nullptr;
}

BaseProject* TransformationTool::AttachedProject() const
{
    return m_tool->m_core ? m_tool->m_core->GetAttachedProject() : nullptr;
}

RadialMenuComponent* TransformationTool::Radial() const
{
    return m_tool->GetComponent<RadialMenuComponent>();
}

ToolComponent::ControllerPtr TransformationTool::OtherController() const
{
    const DefaultToolDevices* devices = GetDevices();
    if (!devices)
        return nullptr;
    const ControllerPtr controller = Controller();
    // A controller that is not the primary one gets the primary as its partner.
    return controller == devices->GetPrimaryController() ? devices->GetSecondaryController()
                                                          : devices->GetPrimaryController();
}

// The transformation tool active on that controller. Null when the toolchain is gone, the hand has
// another kind of tool, or the tool found is this one, so a caller never pairs an instance with
// itself.
TransformationTool* TransformationTool::ToolOf(const ControllerPtr& controller) const
{
    const std::shared_ptr<Toolchain> chain = m_tool->m_toolchain.lock();
    if (!chain || !controller)
        return nullptr;
    const Toolchain::ToolPtr tool = chain->GetActiveTool(controller);
    TransformationTool* other = tool ? tool->GetComponent<TransformationTool>() : nullptr;
    return other == this ? nullptr : other;
}

int TransformationTool::NarrationState() const
{
    return m_tool->m_core ? m_tool->m_core->GetNarrationPlayer()->GetState() : 0;
}

// The three components are -1 for a slot out of range, such as the -1 that Update passes outside a
// session; the caller tests the red one.
glm::ivec3 TransformationTool::SlotColour(const IMultiplayerClient& client, int slot)
{
    // The one read of the session's world state: the user colours by slot.
    if (slot < 0 || slot >= StateSync::WorldState::kUserCount)
        return glm::ivec3(-1);
    return SplitARGB(client.GetWorldState().Get<int32_t>(StateSync::GlobalBlock::UserColors, static_cast<uint32_t>(slot)));
}

// --- Buttons ------------------------------------------------------------------

bool TransformationTool::OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other, int button)
{
    // True means that the press is used up here, false leaves it to the tool's other components.
    BaseProject* main = MainProject();
    if (!main || !controller)
        return false;
    Core& core = *m_tool->m_core;
    if (button == VRController::TouchpadButton) {
        // With teleporting switched off the touchpad press is swallowed; otherwise it is swallowed
        // only in exhibit mode or during a capture in narration state 2.
        if (!ConfigManager::GetBoolVariable("enableTeleport"))
            return true;
        const bool exhibit = core.GetScreenSaver() && core.GetScreenSaver()->GetIsExhibitMode();
        const bool capturing = core.GetKeyFrameManager()->GetIsCapturing() && NarrationState() == 2;
        return exhibit || capturing;
    }
    const bool grabButton = button == VRController::GripButton || button == VRController::TriggerButton;
    if (!grabButton)
        return false;
    if (m_pointSetMode != kPointSetOff) {
        // The trigger collects the point set's points (or, over a point,
        // drags it); the grip is left to the other components.
        if (button != VRController::TriggerButton)
            return false;
        if (!m_hoveringPoint)
            AddPoint(controller);
        return true;
    }

    BaseProject* attached = AttachedProject();
    const bool mainMO = MoveMeshOnly(main);
    const bool attMO = attached && MoveMeshOnly(attached);
    // The hands are measured in the attached project's space when it moves its surfaces and either
    // the main project does not, or the attached one has a selected mesh.
    const bool handsOnAttached = attMO && (!mainMO || HasSelectedMesh(attached));
    std::pair<glm::vec3, glm::vec3> hands = GetHandPositions(handsOnAttached);
    // Both frames are taken at the press, so that the first result equals the grabbed matrix and
    // nothing jumps.
    BeginGrab(controller);
    if (SelectGrabTarget(controller) && !handsOnAttached)
        hands = GetHandPositions(true);
    // Needs the grab state that SelectGrabTarget has just set. The shared matrices were recorded
    // anew, so the other hand has to start again from where it is now.
    RebaseOther(other);
    SharedGrab& shared = Shared();
    // Must run after the target is chosen, since it uses the inverses recorded there. The
    // difference of the hands is a direction and takes only the 3 x 3 part; the midpoint is a
    // position and takes the whole matrix.
    const auto store = [&hands](const glm::mat4& inverse, glm::vec3& vector, glm::vec3& midpoint) {
        vector = glm::mat3(inverse) * (hands.first - hands.second);
        midpoint = MapPoint(inverse, (hands.first + hands.second) * 0.5f);
    };
    store(shared.mainGrabInverse, shared.mainHandVector, shared.mainHandMidpoint);
    store(shared.attachedGrabInverse, shared.attachedHandVector, shared.attachedHandMidpoint);
    // Moving something by hand pauses a narration that is playing.
    if (NarrationState() == NarrationPlayer::kPlaying)
        core.GetNarrationPlayer()->PausePlaying();
    return true;
}

bool TransformationTool::OnButtonRelease(const ControllerPtr& controller, const ControllerPtr& other, int button)
{
    if (!MainProject())
        return false;
    if (m_pointSetMode != kPointSetOff) {
        // Letting go of the trigger ends a drag. The next DrawPointSet finds out again whether a
        // point is under the tip.
        m_hoveringPoint = false;
        return true;
    }
    if (button != VRController::GripButton && button != VRController::TriggerButton)
        return false;
    // These two calls belong before the state is cleared: the first records the targets as they
    // stand now, and the second compares this hand's new state with the other's. With kNothing
    // here, a hand that still holds would not be given a new start.
    RefreshGrabAfterRelease(controller, other);
    RebaseOther(other);
    if (m_grabState != kNothing)
        m_mainGrabFrame = glm::mat4(1.0f);
    m_grabState = kNothing;
    // A move let go of while the key frames stand on a key frame becomes
    // part of that key frame.
    KeyFrameManager* keyFrames = m_tool->m_core->GetKeyFrameManager();
    // A time and hold of -1 together mean that the key frames do not stand on one.
    const auto [time, hold] = keyFrames->GetKeyFrameTime(KeyFrameManager::kWorldStateTrack);
    if (!(time == -1 && hold == -1)) {
        if (const std::shared_ptr<ITrack> track = keyFrames->GetKeyFrameTrack(KeyFrameManager::kWorldStateTrack))
            track->AddKeyFrame(time, hold, false);
    }
    UpdateBoundingBoxes();
    return true;
}

// --- Grabbing -----------------------------------------------------------------

bool TransformationTool::IsPointInsideProject(const glm::vec3& world, const ITransformation& transform, float margin)
{
    // The test is made in the project's own units, so a margin in world units is divided by the
    // scale: 0.1 at scale 2 becomes 0.05. The comparisons are strict, so with margin 0 a point
    // exactly on a face is outside. A scale of 0 leaves the margin undivided.
    const glm::vec3 p = transform.WorldToModel(world);
    const float scale = transform.GetScale();
    const float m = scale != 0.0f ? margin / scale : margin;
    const Box box = transform.GetBox();
    for (int axis = 0; axis < 3; ++axis)
        if (!(box.min[axis] < p[axis] + m && box.max[axis] > p[axis] - m))
            return false;
    return true;
}

void TransformationTool::Grab(bool attached, Target target)
{
    BaseProject* project = attached ? AttachedProject() : MainProject();
    if (!project)
        return;
    // A placement grab takes the project's transform, a surface grab that of its mesh set, or the
    // identity if it has none.
    glm::mat4 matrix = project->GetTransformation()->GetTransform();
    if (target != Target::Placement) {
        const MeshSet* set = MeshSetOf(project);
        matrix = set ? set->GetTransform() : glm::mat4(1.0f);
        // A selected mesh is recorded as set times mesh. WriteSelectedMesh takes the set's part
        // off again, so the two must keep the same order of factors.
        if (set && target == Target::SelectedMesh)
            if (const std::shared_ptr<SurfaceMesh> mesh = set->GetFirstFlaggedMesh())
                matrix = matrix * mesh->GetTransform();
    }
    // The matrix and its inverse are stored together for the chosen project; the other project's
    // pair is left alone.
    SharedGrab& shared = Shared();
    (attached ? shared.attachedGrabMatrix : shared.mainGrabMatrix) = matrix;
    (attached ? shared.attachedGrabInverse : shared.mainGrabInverse) = glm::inverse(matrix);
    m_grabState = attached ? kAttached : kMain;
}

void TransformationTool::GrabBoth(Target target)
{
    // Both matrices are recorded before the state is set, because each Grab puts its own single
    // project into m_grabState. Without an attached project the second call does nothing.
    Grab(false, target);
    Grab(true, target);
    m_grabState = kBoth;
}

// Looks for a mesh at the pointer's tip and, at the first hit in the set's order, grabs the whole
// set and marks its project as held. Without a hit neither the grab nor the flags change.
bool TransformationTool::TryGrabMeshes(bool attached, const ControllerPtr& controller)
{
    BaseProject* project = attached ? AttachedProject() : MainProject();
    MeshSet* set = MeshSetOf(project);
    if (!set || !controller)
        return false;
    const glm::vec3 tip = GetPointerTipInWorldSpace(controller);
    for (const std::shared_ptr<SurfaceMesh>& mesh : set->CopyMeshOrder()) {
        SB::CollisionModel* model = mesh ? mesh->GetCollisionModel() : nullptr;
        if (!model)
            continue;
        // The tip goes into the mesh's own space, so the grab radius below is measured in the
        // mesh's units and grows or shrinks with it in the world.
        const glm::vec3 local = MapPoint(glm::inverse(set->GetMeshWorldTransform(mesh)), tip);
        float distance = 0.0f;
        uint32_t crossings = 0;
        // Counts the surfaces along a ray in +x. From inside a closed surface the count is odd,
        // such as 1 for a sphere, and from outside it is even, such as 0 or 2. A ray without a hit
        // counts as 0.
        if (!model->RayCastCrossings(local, glm::vec3(1.0f, 0.0f, 0.0f), distance, crossings))
            crossings = 0;
        // The sphere catches a tip close to the surface, the odd count one deep inside, where the
        // sphere touches nothing.
        if (model->OverlapsSphere(local, kMeshGrabRadius) || crossings % 2 == 1) {
            Grab(attached, Target::MeshSet);
            (attached ? Shared().attachedHeld : Shared().mainHeld) = true;
            return true;
        }
    }
    return false;
}

// Records what this press takes hold of, in order of precedence: a selected mesh, a mesh or a
// project at the tip, and then everything that may move. The result is true only where the
// attached project's set alone was hit.
bool TransformationTool::SelectGrabTarget(const ControllerPtr& controller)
{
    BaseProject* main = MainProject();
    BaseProject* attached = AttachedProject();
    SharedGrab& shared = Shared();
    const bool mainMO = MoveMeshOnly(main);
    const bool attMO = MoveMeshOnly(attached);
    const bool mainSel = HasSelectedMesh(main);
    const bool attSel = HasSelectedMesh(attached);
    const bool meshFocus = attached && attMO && (!mainMO || attSel);

    if (mainMO) {
        // A selected mesh is grabbed wherever the tip is; the search at the tip is for projects
        // without a selection.
        if (mainSel) {
            Grab(false, Target::SelectedMesh);
        } else if (!attached) {
            Grab(false, Target::MeshSet);
            return false;
        } else if (!attSel) {
            TryGrabMeshes(false, controller);
        }
        if (!attached)
            return false;
    }
    // With a single project that moves as a whole there is nothing to choose, so the tip need not
    // be inside its box.
    if (!mainMO && !attached) {
        Grab(false, Target::Placement);
        return false;
    }
    if (attMO) {
        if (attSel) {
            Grab(true, Target::SelectedMesh);
        } else if (!mainSel && meshFocus) {
            TryGrabMeshes(true, controller);
            if (shared.attachedHeld && shared.mainHeld) {
                // Both meshes were hit: keep what the hits grabbed.
            } else if (shared.attachedHeld) {
                Grab(true, Target::MeshSet);
                return true;
            } else if (shared.mainHeld) {
                Grab(false, Target::MeshSet);
            } else {
                GrabBoth(Target::MeshSet);
            }
        } else if (!meshFocus) {
            Grab(true, Target::MeshSet);
        }
        return false;
    }
    const glm::vec3 tip = GetPointerTipInWorldSpace(controller);
    // The main project is tested first and wins where the boxes overlap. A tip outside both boxes,
    // or a locked pair, takes hold of both and leaves the held flags as they are.
    if (IsPointInsideProject(tip, *main->GetTransformation(), 0.0f) && !shared.projectLock) {
        Grab(false, Target::Placement);
        shared.mainHeld = true;
    } else if (attached && IsPointInsideProject(tip, *attached->GetTransformation(), 0.0f) && !shared.projectLock) {
        Grab(true, Target::Placement);
        shared.attachedHeld = true;
    } else {
        GrabBoth(Target::Placement);
    }
    return false;
}

// Records the targets again from their present matrices once a hand lets go, and keeps a held flag
// only where the other hand still accounts for it. The state it leaves in m_grabState serves
// RebaseOther and is cleared by OnButtonRelease afterwards.
void TransformationTool::RefreshGrabAfterRelease(const ControllerPtr& controller, const ControllerPtr& other)
{
    BaseProject* main = MainProject();
    BaseProject* attached = AttachedProject();
    SharedGrab& shared = Shared();
    const bool mainMO = MoveMeshOnly(main);
    const bool attMO = MoveMeshOnly(attached);
    const bool mainSel = HasSelectedMesh(main);
    const bool attSel = HasSelectedMesh(attached);
    const glm::vec3 tip = controller ? GetPointerTipInWorldSpace(controller) : glm::vec3(0.0f);
    const glm::vec3 otherTip = other ? GetPointerTipInWorldSpace(other) : glm::vec3(0.0f);
    const bool otherTriggerDown = IsButtonDown(other, VRController::TriggerButton);

    if (mainMO) {
        if (mainSel)
            Grab(false, Target::SelectedMesh);
        else if (!attached)
            Grab(false, Target::MeshSet);
        if (!attached)
            return;
    }
    if (!mainMO && !attached) {
        Grab(false, Target::Placement);
        return;
    }
    if (attMO) {
        if (attSel) {
            Grab(true, Target::SelectedMesh);
        } else if (mainMO && !mainSel) {
            // With surfaces moving in both projects and no mesh selected, the other hand's state
            // decides. If it holds one set with the trigger down, that set stays held; otherwise
            // both flags are cleared.
            const TransformationTool* otherTool = ToolOf(other);
            const int o = otherTool ? otherTool->m_grabState : kNothing;
            if (otherTool && o == kAttached && otherTriggerDown) {
                shared.attachedHeld = true;
                shared.mainHeld = false;
                Grab(true, Target::MeshSet);
            } else if (otherTool && o == kMain && otherTriggerDown) {
                shared.attachedHeld = false;
                shared.mainHeld = true;
                Grab(false, Target::MeshSet);
            } else {
                shared.attachedHeld = false;
                shared.mainHeld = false;
                // Both sets are recorded only if the other hand has this tool, since nobody else
                // would use the matrices.
                if (otherTool)
                    GrabBoth(Target::MeshSet);
            }
        } else if (!mainMO) {
            Grab(true, Target::MeshSet);
        }
        return;
    }
    if (mainMO) {
        if (!mainSel)
            Grab(false, Target::MeshSet);
        return;
    }
    const ITransformation& mainPlace = *main->GetTransformation();
    const ITransformation& attPlace = *attached->GetTransformation();
    // The main project stays held after a release inside its box only while the other tip is in
    // the same box with its trigger down. The attached project follows the same rule below.
    if (IsPointInsideProject(tip, mainPlace, 0.0f) && !shared.projectLock) {
        Grab(false, Target::Placement);
        if (!IsPointInsideProject(otherTip, mainPlace, 0.0f) || !otherTriggerDown)
            shared.mainHeld = false;
    } else if (IsPointInsideProject(tip, attPlace, 0.0f) && !shared.projectLock) {
        Grab(true, Target::Placement);
        if (!IsPointInsideProject(otherTip, attPlace, 0.0f) || !otherTriggerDown)
            shared.attachedHeld = false;
    } else {
        // A release outside both boxes, or with the lock on, records both. The flags then survive
        // only if the other tip is inside one of the boxes with its trigger down.
        GrabBoth(Target::Placement);
        const bool otherInside =
            IsPointInsideProject(otherTip, mainPlace, 0.0f) || IsPointInsideProject(otherTip, attPlace, 0.0f);
        if (!otherInside || !otherTriggerDown) {
            shared.mainHeld = false;
            shared.attachedHeld = false;
        }
    }
}

void TransformationTool::RebaseOther(const ControllerPtr& other)
{
    TransformationTool* otherTool = ToolOf(other);
    if (!otherTool)
        return;
    const int o = otherTool->m_grabState;
    const int g = m_grabState;
    // The other hand starts over if its target was among those just recorded: the same one, one of
    // both, or both where this hand took one. A hand on the other project alone must keep its
    // frame. Its recorded matrix is still the old one, and a new frame would throw that project
    // back to where the grab began.
    const bool fits = o == kNothing || o == g || (o == kBoth && (g == kMain || g == kAttached)) ||
                      ((o == kMain || o == kAttached) && g == kBoth);
    if (fits)
        otherTool->BeginGrab(other);
}

// The controller's pose seen from the project. The quotient of two such frames is the hand's
// motion, which is applied to the grabbed matrix from the left.
glm::mat4 TransformationTool::GrabFrame(const ControllerPtr& controller, BaseProject* project) const
{
    const SB::VRWorldTransform* world = m_tool->m_core->GetVRWorldTransform();
    const glm::mat4 W = world ? world->ToWorldMatrix(controller->GetMatrix()) : controller->GetMatrix();
    // Without a project there is no space to convert to, and the pose stays in world terms.
    if (!project)
        return W;
    const glm::vec3 w = world ? world->ToWorldPoint(controller->GetPosition()) : controller->GetPosition();
    const ITransformation& transform = *project->GetTransformation();
    // Surfaces move in the project's own space, placements in the frame's.
    const bool surfaces = MoveMeshOnly(project);
    const glm::vec3 q = surfaces ? transform.WorldToModel(w) : transform.WorldToFrame(w);
    const glm::mat4 C = surfaces ? transform.GetRotation() : transform.GetFrameRotation();
    // The transpose stands in for the inverse, which holds as long as C is a pure rotation. The
    // last column of this frame is read again as the hand's position in TwoHandedManipulation.
    return glm::translate(glm::mat4(1.0f), q) * glm::transpose(C) * W;
}

// Both frames are taken whatever was grabbed, so a hand that later takes on another target already
// has the matching frame.
void TransformationTool::BeginGrab(const ControllerPtr& controller)
{
    if (!controller)
        return;
    m_mainGrabFrame = GrabFrame(controller, MainProject());
    m_attachedGrabFrame = GrabFrame(controller, AttachedProject());
}

std::pair<glm::vec3, glm::vec3> TransformationTool::GetHandPositions(bool attached) const
{
    const DefaultToolDevices* devices = GetDevices();
    ControllerPtr primary = devices ? devices->GetPrimaryController() : Controller();
    ControllerPtr secondary = devices ? devices->GetSecondaryController() : nullptr;
    // A missing hand is replaced by the other one. Both positions are then equal and the vector
    // between them is zero.
    if (!secondary)
        secondary = primary;
    if (!primary)
        primary = secondary;
    BaseProject* main = MainProject();
    BaseProject* attachedProject = AttachedProject();
    BaseProject* project = attached && attachedProject ? attachedProject : main;
    if (!primary || !project)
        return {glm::vec3(0.0f), glm::vec3(0.0f)};
    // One project that moves surfaces is enough to measure both hands in model space.
    const bool surfaces = MoveMeshOnly(main) || MoveMeshOnly(attachedProject);
    const ITransformation& transform = *project->GetTransformation();
    // Each hand's pointer tip as the hand shows it, whatever the scale of
    // the placement being changed: a tip measured with the placement's
    // scale would slide the hands' midpoint while they scale the project.
    const auto position = [&](const ControllerPtr& controller) {
        const glm::vec3 tip = GetPointerTipInWorldSpace(controller);
        return surfaces ? transform.WorldToModel(tip) : transform.WorldToFrame(tip);
    };
    // The order is primary, then secondary, whichever hand asks. The sign of the hand vector
    // stored at the press therefore still fits when the other instance computes the matrix.
    return {position(primary), position(secondary)};
}

bool TransformationTool::UpdateGrabbedMatrices(const ControllerPtr& controller)
{
    if (m_grabState == kNothing || !controller)
        return false;
    const SB::VRWorldTransform* world = m_tool->m_core->GetVRWorldTransform();
    const glm::vec3 position = world ? world->ToWorldPoint(controller->GetPosition()) : controller->GetPosition();
    // A short pulse each time the hand has gone kHapticDistance from the place of the last pulse,
    // which then becomes the new starting place.
    if (glm::distance(position, m_lastHapticPosition) > kHapticDistance) {
        m_lastHapticPosition = position;
        controller->Vibrate(kHapticStrength, 0);
    }
    BaseProject* main = MainProject();
    BaseProject* attached = AttachedProject();
    const SharedGrab& shared = Shared();
    const glm::mat4 mainFrame = GrabFrame(controller, main);
    const glm::mat4 attachedFrame = GrabFrame(controller, attached ? attached : main);
    // Present frame times inverse of the starting frame is the motion since the grab. Right after
    // the press the two cancel out and the result is the grabbed matrix. If the frame has since
    // moved by 0.2 along x without turning, the target moves by the same 0.2.
    m_mainResult = mainFrame * glm::inverse(m_mainGrabFrame) * shared.mainGrabMatrix;
    m_attachedResult = attachedFrame * glm::inverse(m_attachedGrabFrame) * shared.attachedGrabMatrix;
    // Nothing is written yet: the results wait in the members, where the other hand's instance can
    // read them too.
    return true;
}

// --- Writing targets ----------------------------------------------------------

void TransformationTool::WritePlacement(BaseProject* project, const glm::mat4& matrix)
{
    if (!project)
        return;
    project->GetTransformation()->SetTransform(matrix);
    // While a narration plays, the transform is set but the project is not marked as changed.
    if (NarrationState() != NarrationPlayer::kPlaying)
        project->SetIsTransformationDirty(true);
}

void TransformationTool::WriteSelectedMesh(BaseProject* project, const glm::mat4& matrix)
{
    MeshSet* set = MeshSetOf(project);
    const std::shared_ptr<SurfaceMesh> mesh = set ? set->GetFirstFlaggedMesh() : nullptr;
    if (!mesh)
        return;
    // The matrix includes the set's transform, as Grab recorded it. Only the mesh's own part may
    // be stored, otherwise the set's transform would be applied twice.
    const glm::mat4 own = glm::inverse(set->GetTransform()) * matrix;
    mesh->SetTransform(own);
    set->SetDrawFlag(true);
    // The same own transform is saved under the mesh's name and sent to the session, so both keep
    // the value that the mesh now has.
    set->SaveMeshTransform(own, mesh->GetName());
    m_tool->m_core->GetMultiplayerClient()->UpdateMeshTransforms(mesh->GetName(), own);
}

namespace {

// Moves the surfaces as one body; the meshes' own transforms inside the set are not touched.
void WriteMeshSet(BaseProject* project, const glm::mat4& matrix)
{
    if (MeshSet* set = MeshSetOf(project)) {
        set->SetTransform(matrix);
        set->SetDrawFlag(true);
    }
}

} // namespace

void TransformationTool::WriteTarget(BaseProject* project, const glm::mat4& matrix)
{
    // The case chosen here has to match the target that was grabbed, because the matrix is in that
    // target's terms. A null project counts as a placement, and WritePlacement returns at once.
    if (!MoveMeshOnly(project))
        WritePlacement(project, matrix);
    else if (HasSelectedMesh(project))
        WriteSelectedMesh(project, matrix);
    else
        WriteMeshSet(project, matrix);
}

// Moves the whole set by this hand's last result, without asking whether a mesh is selected.
void TransformationTool::ApplyGrabbedMeshTransform(bool attached)
{
    BaseProject* project = attached ? AttachedProject() : m_tool->m_core->GetCurrentProject();
    if (MeshSet* set = MeshSetOf(project)) {
        set->SetTransform(attached ? m_attachedResult : m_mainResult);
        set->SetDrawFlag(true);
    }
}

float TransformationTool::ScaleFactor(float distance, float initialDistance)
{
    // Hands that began at one point have no ratio: the grab still moves and
    // turns, at the scale it began with.
    if (!(initialDistance >= kMinHandDistance))
        return 1.0f;
    // Hands 0.3 apart at the grab and 0.6 apart now give a factor of 2. The negated comparison
    // above also sends a distance that is not a number to the factor 1.
    return distance / initialDistance;
}

// Half of the turn that takes h0 to h. For the unit vectors (1, 0, 0) and (0, 1, 0) the axis is
// (0, 0, 1) and w is 1, which normalises to a turn of 90 degrees about z, and the result turns by
// 45 degrees.
glm::mat4 TransformationTool::HalfTurn(const glm::vec3& h0, const glm::vec3& h)
{
    const glm::vec3 axis = glm::cross(h0, h);
    glm::vec4 q(axis, 1.0f + glm::dot(h0, h));
    const float length = glm::length(q);
    // Opposite unit vectors leave no axis and a w of 0. The quaternion then has no length, and the
    // identity takes its place.
    q = length > 0.0f ? q / length : glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    // Half way from q to the identity (0, 0, 0, 1), without taking the
    // shorter arc.
    const glm::vec4 identity(0.0f, 0.0f, 0.0f, 1.0f);
    const float cosine = glm::dot(q, identity);
    glm::vec4 r;
    // Close to the identity sin(angle) goes to zero, so the plain average replaces the division by
    // it.
    if (cosine > 0.9999999f) {
        r = glm::mix(q, identity, 0.5f);
    } else {
        const float angle = std::acos(glm::clamp(cosine, -1.0f, 1.0f));
        r = (std::sin(0.5f * angle) * q + std::sin(0.5f * angle) * identity) / std::sin(angle);
    }
    // The constructor of glm::quat takes w first, while the vector keeps it last.
    return glm::mat4_cast(glm::quat(r.w, r.x, r.y, r.z));
}

glm::mat4 TransformationTool::TwoHandedMatrix(const glm::mat4& grab, const glm::mat4& grabInverse,
                                              const glm::vec3& handVector0, const glm::vec3& midpoint0,
                                              const glm::vec3& p1, const glm::vec3& p2, float scale)
{
    // The present hands go into the grabbed matrix's space, where the starting vector and midpoint
    // were stored.
    const glm::vec3 h = glm::mat3(grabInverse) * (p1 - p2);
    const glm::vec3 c = MapPoint(grabInverse, (p1 + p2) * 0.5f);
    const glm::mat4 identity(1.0f);
    // Read from the right: the starting midpoint goes to the origin, is scaled and turned there,
    // and is set down at the present midpoint. The point between the hands thus stays between
    // them. Hands that have not moved give identity factors that cancel out, and the grab matrix
    // comes back unchanged.
    return grab * glm::translate(identity, c) * HalfTurn(handVector0, h) * glm::scale(identity, glm::vec3(scale)) *
           glm::translate(identity, -midpoint0);
}

// Computes the new matrices from both hands' positions and their starting frames. It starts from
// the recorded grab each time, so a second call in the same frame, from the other hand, does not
// add to the first.
void TransformationTool::TwoHandedManipulation(const TransformationTool& other)
{
    BaseProject* main = MainProject();
    BaseProject* attached = AttachedProject();
    const int state = m_grabState;
    const bool onAttached = state == kAttached;
    BaseProject* handsProject = onAttached && attached ? attached : main;
    const auto [p1, p2] = GetHandPositions(onAttached);
    const glm::mat4& mine = onAttached ? m_attachedGrabFrame : m_mainGrabFrame;
    const glm::mat4& theirs = onAttached ? other.m_attachedGrabFrame : other.m_mainGrabFrame;
    // The distance between the hands at the grab, from the last columns of the two starting
    // frames.
    const float initial = glm::distance(glm::vec3(mine[3]), glm::vec3(theirs[3]));

    const ControllerPtr controller = Controller();
    const ControllerPtr otherController = other.Controller();
    if (!controller || !otherController || !handsProject)
        return;
    const SB::VRWorldTransform* world = m_tool->m_core->GetVRWorldTransform();
    const auto tracked = [world](const VRController& c) {
        return world ? world->ToWorldPoint(c.GetPosition()) : c.GetPosition();
    };
    glm::vec3 a = tracked(*controller);
    glm::vec3 b = tracked(*otherController);
    // The starting frames of moving surfaces hold positions in model space, so the present ones
    // are converted before the two distances are compared.
    if (MoveMeshOnly(main) || MoveMeshOnly(attached)) {
        const ITransformation& transform = *handsProject->GetTransformation();
        a = transform.WorldToModel(a);
        b = transform.WorldToModel(b);
    }
    const float s = ScaleFactor(glm::distance(a, b), initial);

    const SharedGrab& shared = Shared();
    // For kBoth the two projects get the same hands and the same factor, each from its own
    // recorded matrix, so they move as one.
    if (state == kMain || state == kBoth)
        WriteTarget(main, TwoHandedMatrix(shared.mainGrabMatrix, shared.mainGrabInverse, shared.mainHandVector,
                                          shared.mainHandMidpoint, p1, p2, s));
    if ((state == kAttached || state == kBoth) && attached)
        WriteTarget(attached, TwoHandedMatrix(shared.attachedGrabMatrix, shared.attachedGrabInverse,
                                              shared.attachedHandVector, shared.attachedHandMidpoint, p1, p2, s));
}

// True tells Update that nothing is left for UpdateOneHand. It is false when the other hand has no
// such tool or when one of the two holds nothing.
bool TransformationTool::UpdateTwoHands(const ControllerPtr& other, bool grabbed)
{
    const std::shared_ptr<Toolchain> chain = m_tool->m_toolchain.lock();
    TransformationTool* otherTool = chain ? ToolOf(other) : nullptr;
    if (!otherTool)
        return false;
    const int n = m_grabState;
    const int o = otherTool->m_grabState;
    if (n == kNothing || o == kNothing)
        return false;
    // Two hands on the same target move it together, provided that the right controller is one of
    // them.
    if (n == o) {
        const ControllerPtr right = chain->GetRightController();
        if (!right || (Controller() != right && other != right))
            return false;
        TwoHandedManipulation(*otherTool);
        return true;
    }
    if ((n == kMain && o == kAttached) || (n == kAttached && o == kMain)) {
        // Each hand moves its own project.
        if (!grabbed)
            return true;
        BaseProject* main = MainProject();
        BaseProject* attached = AttachedProject();
        // Works out which instance holds which project. The other instance's result is the one
        // from its own last Update.
        const TransformationTool& mainHand = n == kMain ? *this : *otherTool;
        const TransformationTool& attachedHand = n == kAttached ? *this : *otherTool;
        // With placements on both sides either hand writes both projects, each with the result of
        // the hand that holds it.
        if (!MoveMeshOnly(main) && !MoveMeshOnly(attached)) {
            WritePlacement(main, mainHand.m_mainResult);
            WritePlacement(attached, attachedHand.m_attachedResult);
        } else {
            // With surfaces involved this hand writes only its own side and leaves the other side
            // to the other instance. A selected mesh comes first; a whole set moves only if it was
            // hit and the other project has no selected mesh either.
            BaseProject* own = n == kMain ? main : attached;
            BaseProject* theirs = n == kMain ? attached : main;
            const glm::mat4& result = n == kMain ? m_mainResult : m_attachedResult;
            const bool held = n == kMain ? Shared().mainHeld : Shared().attachedHeld;
            if (HasSelectedMesh(own))
                WriteSelectedMesh(own, result);
            else if (!HasSelectedMesh(theirs) && held)
                WriteMeshSet(own, result);
        }
        if (NarrationState() != NarrationPlayer::kPlaying) {
            for (BaseProject* project : {main, attached})
                if (project)
                    project->SetIsTransformationDirty(true);
        }
        return true;
    }
    // One hand has both targets and the other a single one: the wider grab narrows to the single
    // target, and from the next frame on both hands move it together. If the other hand is the
    // wider one, it narrows in its own Update.
    if (o != kBoth)
        m_grabState = o;
    return true;
}

// Writes this hand's results. What moves follows from the selected meshes and the shared held
// flags, not from this hand's grab state.
void TransformationTool::UpdateOneHand()
{
    BaseProject* main = MainProject();
    BaseProject* attached = AttachedProject();
    const SharedGrab& shared = Shared();
    const bool surfaces = MoveMeshOnly(main) || MoveMeshOnly(attached);
    if (surfaces) {
        const bool mainSel = HasSelectedMesh(main);
        const bool attSel = HasSelectedMesh(attached);
        // A selected mesh is moved in place of its set, and it also keeps the other project's
        // whole set from moving along.
        if (mainSel) {
            WriteSelectedMesh(main, m_mainResult);
        } else if (!attached) {
            ApplyGrabbedMeshTransform(false);
            return;
        } else if (!attSel && shared.mainHeld) {
            WriteMeshSet(main, m_mainResult);
        }
        if (!attached)
            return;
        if (attSel) {
            WriteSelectedMesh(attached, m_attachedResult);
        } else if (!mainSel && shared.attachedHeld) {
            WriteMeshSet(attached, m_attachedResult);
        } else if (!shared.mainHeld && !shared.attachedHeld && !mainSel) {
            // No selection and no hit: both sets follow the hand as one group.
            ApplyGrabbedMeshTransform(false);
            ApplyGrabbedMeshTransform(true);
        }
        return;
    }
    if (!attached) {
        WritePlacement(main, m_mainResult);
        return;
    }
    // A project that was hit moves alone; the last block moves both when neither was hit.
    if (shared.mainHeld)
        WritePlacement(main, m_mainResult);
    if (shared.attachedHeld)
        WritePlacement(attached, m_attachedResult);
    if (!shared.mainHeld && !shared.attachedHeld) {
        WritePlacement(main, m_mainResult);
        WritePlacement(attached, m_attachedResult);
    }
}

// --- The frame ----------------------------------------------------------------

void TransformationTool::Update(float)
{
    Core& core = *m_tool->m_core;
    // Tried every frame until the graphics are ready, since the menu may be set up earlier.
    LoadIcons();
    if (m_pointerOn)
        DrawPointer();
    const MultiplayerClient& client = *core.GetMultiplayerClient();
    // The slot is -1 outside client state 2, and the indicator then does without a user's colour.
    const int userSlot = client.GetState() == 2 ? client.GetUserId() : -1;
    BaseProject* main = MainProject();
    DefaultToolScene* scene = GetScene();
    // Without a project there is nothing to move, but the hand still shows its indicator.
    if (!main) {
        DrawGrabIndicator(userSlot);
        if (scene)
            scene->SetIndicatorVisible(false);
        return;
    }
    BaseProject* attached = AttachedProject();
    const bool surfacesMode = MoveMeshOnly(main) || MoveMeshOnly(attached);
    if (scene)
        scene->SetIndicatorVisible(surfacesMode);
    if (m_pointSetMode != kPointSetOff && (m_pointSetMode != kVolumePointSet || attached))
        DrawPointSet();

    const ControllerPtr controller = Controller();
    // The results have to be fresh before either writer uses them. The one-handed writer runs only
    // when the two-handed step has declined, otherwise the two would overwrite each other.
    const bool grabbed = UpdateGrabbedMatrices(controller);
    const bool handled = UpdateTwoHands(OtherController(), grabbed);
    if (grabbed && !handled)
        UpdateOneHand();
    UpdateBoundingBoxes();
    // A hand switched to the virtual display lets go of what it held.
    const VRSelector* selector = core.GetVRSelector();
    if (selector && selector->ShouldUseVirtualDisplay() && controller &&
        !IsButtonDown(controller, VRController::TriggerButton) && m_grabState != kNothing)
        OnButtonRelease(controller, OtherController(), VRController::TriggerButton);
    // Drawn after the possible release above, so that its size and colour show the state the frame
    // ends with.
    DrawGrabIndicator(userSlot);
}

// --- Radial menu --------------------------------------------------------------

void TransformationTool::Init(const pugi::xml_node&)
{
    // A tool without a radial menu has no buttons to set up.
    if (!Radial())
        return;
    SetButton(Radial::kCenter, -1, "Cancel");
    SetButton(Radial::kUp, kIconTeleport, "Teleport");
    SetButton(Radial::kLeft, kIconResetMesh, "Reset Surfaces");
    SetButton(Radial::kRight, kIconSurfaceOnlyOn, "Transform Surfaces Only");
    SetButton(Radial::kDown, kIconLaserPointer, PointerLabel(m_pointerOn));
    RadialMenuComponent& radial = *Radial();
    // The teleport component is looked up when a callback runs, so a tool without one is simply
    // passed over.
    Tool* tool = m_tool;
    // Entering the button starts a teleport, leaving it cancels, and a click completes it.
    radial.SetCallback(Radial::kUp, Radial::kEnter, [tool] {
        TeleportComponent* teleport = tool->GetComponent<TeleportComponent>();
        if (teleport && ConfigManager::GetBoolVariable("enableTeleport"))
            teleport->Press();
    });
    radial.SetCallback(Radial::kUp, Radial::kLeave, [tool] {
        if (TeleportComponent* teleport = tool->GetComponent<TeleportComponent>())
            teleport->Cancel();
    });
    radial.SetCallback(Radial::kUp, Radial::kClick, [tool] {
        TeleportComponent* teleport = tool->GetComponent<TeleportComponent>();
        if (!teleport)
            return;
        // The setting is read again at the click, as it may have been switched off since the
        // button was entered.
        if (ConfigManager::GetBoolVariable("enableTeleport"))
            teleport->Unpress();
        else
            teleport->Cancel();
    });
    // These callbacks hold `this`, so they must not run after this component is gone.
    radial.SetCallback(Radial::kLeft, Radial::kClick, [this] { ResetSurfaces(); });
    radial.SetCallback(Radial::kRight, Radial::kClick, [this] { ToggleSurfacesOnly(); });
    radial.SetCallback(Radial::kDown, Radial::kClick, [this] {
        m_pointerOn = !m_pointerOn;
        if (RadialMenuComponent* menu = Radial())
            menu->SetLabel(Radial::kDown, PointerLabel(m_pointerOn));
    });
}

void TransformationTool::LoadIcons()
{
    // The blank icon doubles as the mark that loading is done, which makes later calls return
    // here.
    if (m_iconBlank || !m_tool->m_core || !m_tool->m_core->IsGraphicsReady())
        return;
    TextureManager& textures = TextureManager::GetInstance();
    m_iconBlank = textures.GetTexture(kBlankIcon, 1);
    m_iconTeleport = textures.GetTexture(kTeleportIcon, 1);
    m_iconResetMesh = textures.GetTexture(kResetMeshIcon, 1);
    m_iconLaserPointer = textures.GetTexture(kLaserPointerIcon, 1);
    m_iconSurfaceOnlyOn = textures.GetTexture(kSurfaceOnlyOnIcon, 1);
    m_iconSurfaceOnlyOff = textures.GetTexture(kSurfaceOnlyOffIcon, 1);
    // Buttons set before the textures existed have an icon number but no picture; they are set
    // again with their present labels. A negative number means that no icon was asked for.
    if (RadialMenuComponent* radial = Radial())
        for (int direction = 0; direction < static_cast<int>(m_buttonIcons.size()); ++direction)
            if (m_buttonIcons[static_cast<size_t>(direction)] >= 0)
                SetButton(direction, m_buttonIcons[static_cast<size_t>(direction)], radial->GetLabel(direction));
}

void TransformationTool::SetButton(int direction, int icon, const std::string& label)
{
    RadialMenuComponent* radial = Radial();
    if (!radial || direction < 0 || direction >= static_cast<int>(m_buttonIcons.size()))
        return;
    // The number is stored even if the texture is not loaded yet, so that LoadIcons can supply the
    // picture later.
    m_buttonIcons[static_cast<size_t>(direction)] = icon;
    radial->SetLabel(direction, label);
    const std::shared_ptr<SB::Texture>* icons[kIconCount] = {&m_iconBlank,        &m_iconTeleport,
                                                             &m_iconResetMesh,    &m_iconLaserPointer,
                                                             &m_iconSurfaceOnlyOn, &m_iconSurfaceOnlyOff};
    if (icon >= 0 && icon < kIconCount && *icons[icon])
        radial->SetIcon(direction, *icons[icon]);
}

// The button names what the next click does, so while only surfaces move it offers to transform
// all objects.
void TransformationTool::SetSurfacesOnlyButton(bool on)
{
    SetButton(Radial::kRight, on ? kIconSurfaceOnlyOff : kIconSurfaceOnlyOn,
              on ? "Transform All Objects" : "Transform Surfaces Only");
}

void TransformationTool::UpdateTeleportButton()
{
    if (ConfigManager::GetBoolVariable("enableTeleport"))
        SetButton(Radial::kUp, kIconTeleport, "Teleport");
    else
        SetButton(Radial::kUp, kIconBlank, "");
}

void TransformationTool::SetPointSetModeFromWristMenu(const std::string& value)
{
    // Whatever the hand holds is let go first, even if the value turns out not to be a number. The
    // mode itself is not stored here; SetPointSetMode does that, and this method sets only the
    // right button.
    OnButtonRelease(Controller(), OtherController(), VRController::TriggerButton);
    int mode = 0;
    if (!ToolMenuHandler::ParseInteger(value, mode))
        return;
    if (mode < kVolumePointSet)
        SetButton(Radial::kRight, kIconSurfaceOnlyOn, "Transform Surfaces Only");
    else if (mode == kVolumePointSet)
        SetButton(Radial::kRight, kIconBlank, "");
}

void TransformationTool::SetPointSetMode(int mode)
{
    m_pointSetMode = mode;
    // The label variant follows the mode: 0 when it is off, 1 for either point set.
    m_tool->m_labelVariant = mode != kPointSetOff ? 1 : 0;
}

void TransformationTool::ResetPointSetMode()
{
    ClearPointSet();
    SetPointSetMode(kPointSetOff);
    SetButton(Radial::kRight, kIconSurfaceOnlyOn, "Transform Surfaces Only");
}

void TransformationTool::ToggleSurfacesOnly()
{
    BaseProject* main = MainProject();
    if (!main)
        return;
    // Only a project with surfaces can move them alone.
    const auto toggle = [](BaseProject* project) {
        // A project without a mesh set always ends up switched off, whatever it was before.
        const bool on = MeshSetOf(project) != nullptr && !project->GetMoveMeshOnly();
        project->SetMoveMeshOnly(on);
        return on;
    };
    // The main project decides the label on both hands; the attached one toggles its own state
    // beside it.
    const bool on = toggle(main);
    if (BaseProject* attached = AttachedProject())
        toggle(attached);
    // Both hands drop their grabs, because the recorded matrices belong to the kind of target that
    // was just switched away from.
    if (TransformationTool* other = ToolOf(OtherController())) {
        other->m_grabState = kNothing;
        other->SetSurfacesOnlyButton(on);
    }
    m_grabState = kNothing;
    SetSurfacesOnlyButton(on);
}

void TransformationTool::ResetSurfaces()
{
    BaseProject* main = MainProject();
    if (!main)
        return;
    IMultiplayerClient& client = *m_tool->m_core->GetMultiplayerClient();
    const glm::mat4 identity(1.0f);
    // A main project that is not a volume project becomes null here and is skipped by the test
    // below.
    for (BaseProject* project : {static_cast<BaseProject*>(BaseProject::ToVoxelProject(main)), AttachedProject()}) {
        // A project without a volume or without surfaces has nothing to reset.
        MeshSet* set = MeshSetOf(project);
        if (!set)
            continue;
        set->SetTransform(identity);
        if (const std::shared_ptr<SurfaceMesh> selected =
                project->GetMeshManager() ? project->GetMeshManager()->GetSelectedMesh() : nullptr)
            selected->SetTransform(identity);
        set->SetTransform(identity);
        set->SetDrawFlag(true);
        // Each mesh goes back to the identity as well as the set. The new transforms are saved and
        // sent mesh by mesh, as WriteSelectedMesh does for a single one.
        for (const std::shared_ptr<SurfaceMesh>& mesh : set->CopyMeshOrder()) {
            mesh->SetTransform(identity);
            set->SaveMeshTransform(identity, mesh->GetName());
            client.UpdateMeshTransforms(mesh->GetName(), mesh->GetTransform());
        }
    }
}

// --- Feedback -----------------------------------------------------------------

void TransformationTool::DrawPointer()
{
    LinePointerComponent* line = GetLinePointer();
    const ControllerPtr controller = Controller();
    if (!line || !controller)
        return;
    // In client states 2, 3 and 4 the beam has the user's avatar colour, otherwise the theme's.
    const int state = m_tool->m_core->GetMultiplayerClient()->GetState();
    const glm::ivec3 colour = state == 2 || state == 3 || state == 4
                                  ? SplitARGB(ConfigManager::GetIntVariable("avatarColorARGB"))
                                  : glm::ivec3(ThemeColour("Accent"));
    line->DrawLaser(controller, kPointerLength, kPointerWidth, colour, true);
}

void TransformationTool::UpdateBoundingBoxes()
{
    BaseProject* main = MainProject();
    if (!main)
        return;
    BaseProject* attached = AttachedProject();
    const SharedGrab& shared = Shared();
    // With the setting on, the boxes show unless surfaces are being moved or volume points
    // collected, and their colour tells which project is held.
    if (ConfigManager::GetBoolVariable("showBoundingBox")) {
        const bool enabled = !(MoveMeshOnly(main) || MoveMeshOnly(attached)) && m_pointSetMode != kVolumePointSet;
        main->SetBoundingBoxEnabled(enabled, shared.mainHeld ? kHeldBoxColour : kFreeBoxColour);
        if (attached)
            attached->SetBoundingBoxEnabled(enabled, shared.attachedHeld ? kHeldBoxColour : kFreeBoxColour);
        return;
    }
    // With the setting off, the trigger's state goes to the scene and the object mover instead. A
    // trigger that is down without holding anything changes nothing, so their flags keep the last
    // value.
    const bool triggerDown = IsButtonDown(Controller(), VRController::TriggerButton);
    const bool held = shared.mainHeld || (attached && shared.attachedHeld);
    if (triggerDown && !held)
        return;
    if (DefaultToolScene* scene = GetScene())
        scene->SetFlag(triggerDown);
    if (DefaultToolObjectMover* mover = GetObjectMover())
        mover->SetFlag(triggerDown);
}

void TransformationTool::DrawGrabIndicator(int userSlot)
{
    const ControllerPtr controller = Controller();
    if (!controller || m_pointSetMode != kPointSetOff)
        return;
    Core& core = *m_tool->m_core;
    // A capture outside a session slot is taken without the indicator.
    if (core.GetKeyFrameManager()->GetIsCapturing() && userSlot == -1)
        return;
    GeometryRenderer* renderer = core.GetGeometryRenderer();
    if (!renderer)
        return;
    const bool grabbing = m_grabState != kNothing;
    // The colours below replace red, green and blue; the alpha of the theme colour stays.
    glm::ivec4 colour = ThemeColour(grabbing ? "AccentBrightSolid" : "AccentSolid");
    const IMultiplayerClient& client = *core.GetMultiplayerClient();
    const int narration = NarrationState();
    if (narration == NarrationPlayer::kRecording) {
        colour = glm::ivec4(SplitARGB(ConfigManager::GetIntVariable("avatarColorARGB")), colour.a);
    } else if (client.GetState() == 2 || ((narration == 2 || narration == 3) && userSlot != -1)) {
        const glm::ivec3 user = SlotColour(client, userSlot);
        if (user.r >= 0)
            colour = glm::ivec4(user, colour.a);
    }

    const SB::VRWorldTransform* world = core.GetVRWorldTransform();
    const glm::mat4 W = world ? world->ToWorldMatrix(controller->GetMatrix()) : controller->GetMatrix();
    const glm::vec3 x(W[0]);
    const glm::vec3 y(W[1]);
    const glm::vec3 z(W[2]);
    // Three axes at right angles: the controller's x, and its y and z turned by 45 degrees around
    // x. The factor keeps their length, since y + z is longer than y by the square root of 2.
    const glm::vec3 a = x;
    const glm::vec3 b = -(y + z) * kHalfSqrt2;
    const glm::vec3 c = (y - z) * kHalfSqrt2;
    const glm::vec3 t = GetPointerTipInWorldSpace(controller);
    const float shaftSize = grabbing ? kShaftSizeGrabbing : kShaftSizeIdle;
    // Each axis is a line through the tip with a cone at either end, made from a strip whose size
    // runs from 0 at the point to kHeadSize at the shaft.
    for (const glm::vec3& u : {b, a, c}) {
        renderer->AddVertex(t - kShaft * u, shaftSize, colour);
        renderer->AddVertex(t + kShaft * u, shaftSize, colour);
        renderer->CommitLineStrip();
        renderer->AddVertex(t - kHeadTip * u, 0.0f, colour);
        renderer->AddVertex(t - kShaft * u, kHeadSize, colour);
        renderer->CommitCylinderStrip();
        renderer->AddVertex(t + kHeadTip * u, 0.0f, colour);
        renderer->AddVertex(t + kShaft * u, kHeadSize, colour);
        renderer->CommitCylinderStrip();
    }
}

// --- Point set ----------------------------------------------------------------

void TransformationTool::ClearPointSet()
{
    // Dropping the pairs and the flag together matters: a leftover flag would put the next point
    // into the second half of an empty pair.
    SharedGrab& shared = Shared();
    shared.pointPairs.assign(1, PointPair{});
    shared.awaitingSecondPoint = false;
}

bool TransformationTool::HasEnoughPointPairs()
{
    // The pending entry counts too, so the number of complete pairs is one less than the size.
    return Shared().pointPairs.size() >= kEnoughPointEntries;
}

MeshSet* TransformationTool::ProjectMeshSet(BaseProject* project)
{
    return MeshSetOf(project);
}

BaseProject* TransformationTool::FirstPointProject() const
{
    // In mesh mode both points of a pair lie in the current project. In volume mode the first lies
    // in the attached project and the second in the main one, which stays where it is.
    if (m_pointSetMode == kMeshPointSet)
        return m_tool->m_core ? m_tool->m_core->GetCurrentProject() : nullptr;
    return m_pointSetMode == kVolumePointSet ? AttachedProject() : nullptr;
}

BaseProject* TransformationTool::SecondPointProject() const
{
    if (m_pointSetMode == kMeshPointSet)
        return m_tool->m_core ? m_tool->m_core->GetCurrentProject() : nullptr;
    return m_pointSetMode == kVolumePointSet ? MainProject() : nullptr;
}

void TransformationTool::AddPoint(const ControllerPtr& controller)
{
    SharedGrab& shared = Shared();
    // At the limit further presses are ignored, and the points already set can still be dragged.
    if (!controller || shared.pointPairs.size() >= kMaxPointEntries)
        return;
    BaseProject* project = shared.awaitingSecondPoint ? SecondPointProject() : FirstPointProject();
    const ITransformation* transform = project ? project->GetTransformation() : nullptr;
    if (!transform)
        return;
    // A confirmed set has given up its pending entry.
    if (shared.pointPairs.empty())
        shared.pointPairs.emplace_back();
    // The point is kept in the project's model space, so it stays on its spot when the project is
    // moved.
    const glm::vec3 point = transform->WorldToModel(GetPointerTipInWorldSpace(controller));
    if (shared.awaitingSecondPoint) {
        shared.pointPairs.back().second = point;
        // The finished pair is followed by a new pending one: two presses on an empty set leave
        // two entries, one complete and one blank.
        shared.pointPairs.emplace_back();
    } else {
        shared.pointPairs.back().first = point;
    }
    shared.awaitingSecondPoint = !shared.awaitingSecondPoint;
}

void TransformationTool::DrawPointSet()
{
    // Cleared before the early returns, so that a frame without drawing does not leave a point
    // marked as hovered and block AddPoint.
    m_hoveringPoint = false;
    Core& core = *m_tool->m_core;
    BaseProject* projects[2] = {FirstPointProject(), SecondPointProject()};
    const ControllerPtr controller = Controller();
    GeometryRenderer* world = core.GetGeometryRenderer();
    if (!projects[0] || !projects[1] || !controller || !world)
        return;
    ITransformation* transforms[2] = {projects[0]->GetTransformation(), projects[1]->GetTransformation()};
    GeometryRenderer* renderers[2] = {projects[0]->GetGrFront(), projects[1]->GetGrFront()};
    if (!transforms[0] || !transforms[1] || !renderers[0] || !renderers[1])
        return;
    UserGeometrySync* sync = core.GetUserGeometrySync();

    if (m_pointSetMode == kVolumePointSet) {
        const VoxelProject* mainVoxels = BaseProject::ToVoxelProject(projects[1]);
        // The main project's box is drawn faintly when that project is not the current one.
        const int mainAlpha = mainVoxels && mainVoxels->GetIsCurrent() ? 255 : 25;
        const glm::ivec4 colours[2] = {glm::ivec4(127, 0, 0, 255), glm::ivec4(0, 0, 127, mainAlpha)};
        // Dashes of a fixed world length, as the projects' own boxes: a
        // length in project units would give a box of thousands of dashes.
        for (int side = 0; side < 2; ++side) {
            const Box box = transforms[side]->GetBox();
            renderers[side]->DrawWireBox(nullptr, box.min, box.max, glm::mat4(1.0f),
                                         transforms[side]->WorldLengthToModel(kPointBoxDash), kPointBoxWidth,
                                         colours[side]);
        }
    }

    const glm::vec3 tip = GetPointerTipInWorldSpace(controller);
    const std::vector<int32_t>& states = controller->GetButtonStates();
    // Above 2: pressed and touched.
    const bool dragging = VRController::TriggerButton < static_cast<int>(states.size()) &&
                          states[static_cast<size_t>(VRController::TriggerButton)] > VRController::kPressed;
    glm::vec3 labelOffsets[2];
    // With a fourth component of 0 the offset is converted as a direction: it is scaled and turned
    // into model units but not shifted.
    const glm::vec4 worldOffset(0.0f, 0.0f, kPointLabelOffset, 0.0f);
    for (int side = 0; side < 2; ++side)
        labelOffsets[side] = glm::vec3(transforms[side]->GetInverseCorrectedTransform() * worldOffset);
    std::vector<PointPair>& pairs = Shared().pointPairs;
    // Labels need the text engine, which comes with the graphics.
    LabelTextureFactory* labels = core.IsGraphicsReady() ? core.GetLabelTextureFactory() : nullptr;
    const int labelStyle = labels ? TextEngine::GetInstance().GetStyleId(kPointLabelStyle) : 0;
    const glm::ivec2 labelSize(kPointLabelWidth, kPointLabelHeight);
    const glm::ivec4 labelTransform(labelSize, labelSize / 2);
    const glm::ivec4 pointColours[2] = {kFirstPointColour, kSecondPointColour};

    bool hoverTaken = false;
    for (size_t i = 0; i < pairs.size(); ++i) {
        for (int side = 0; side < 2; ++side) {
            glm::vec3& point = side == 0 ? pairs[i].first : pairs[i].second;
            // A point at the exact origin counts as not set, which hides the blank half of the
            // pending pair.
            if (point == glm::vec3(0.0f))
                continue;
            const glm::vec3 w = transforms[side]->ModelToWorld(point);
            if (labels) {
                // Each number's texture is kept here once fetched: the
                // factory's cache of 100 texts cannot hold 99 numbers and
                // the other labels in view, and would render them all
                // again every frame.
                if (m_labelTextures.size() <= i)
                    m_labelTextures.resize(i + 1);
                if (!m_labelTextures[i]) {
                    char text[24];
                    std::snprintf(text, sizeof(text), " %d ", static_cast<int>(i + 1));
                    m_labelTextures[i] = labels->GetTexture(text, glm::vec4(255.0f), glm::vec4(0.0f, 0.0f, 0.0f, 1.0f),
                                                            labelStyle, labelSize, false);
                }
                if (m_labelTextures[i]) {
                    renderers[side]->SetBillboardTexture(m_labelTextures[i], labelTransform);
                    renderers[side]->AddVertex(point + labelOffsets[side], kPointLabelVertexSize,
                                               glm::ivec4(0, 0, 0, 255));
                    renderers[side]->CommitBillboards();
                }
            }
            // The first point within reach, in list order, takes the hover, so a drag moves one
            // point even where several lie close together.
            if (!hoverTaken && glm::distance(tip, w) <= kPointHoverRadius) {
                world->DrawCross(sync, w, kPointCrossHalfLength, kPointCrossSize, pointColours[side]);
                hoverTaken = true;
                if (dragging)
                    point = transforms[side]->WorldToModel(tip);
            } else {
                // The other points are drawn as spheres, including those in reach after the hover
                // is taken.
                world->AddVertex(w, kPointSphereSize, pointColours[side]);
                if (sync)
                    sync->CommitSWCSpheres();
                world->CommitSWCSpheres();
            }
        }
    }
    // OnButtonPress reads this to tell a drag from a new point.
    m_hoveringPoint = hoverTaken;
}

std::vector<TransformationTool::PointPair> TransformationTool::AlignmentPairs(const glm::mat4& meshSetTransform,
                                                                              bool meshMode) const
{
    // Works on a copy, so that the test in CanComputeAlignment does not change the collected
    // points.
    std::vector<PointPair> pairs = Shared().pointPairs;
    // The last entry is the pending pair and is left out even if its first point is set.
    if (!pairs.empty())
        pairs.pop_back();
    if (meshMode) {
        // The first points were taken with the set's transform in force. Its inverse takes them
        // back to the set's own space, so the alignment gives a whole new set transform and not a
        // change to the old one.
        const glm::mat4 inverse = glm::inverse(meshSetTransform);
        for (PointPair& pair : pairs)
            pair.first = MapPoint(inverse, pair.first);
        return pairs;
    }
    BaseProject* attached = AttachedProject();
    BaseProject* main = MainProject();
    const ITransformation* from = attached ? attached->GetTransformation() : nullptr;
    const ITransformation* to = main ? main->GetTransformation() : nullptr;
    // An empty list makes IsAlignable answer false.
    if (!from || !to)
        return {};
    for (PointPair& pair : pairs) {
        // The two projects have different model spaces, so in volume mode both points are compared
        // in the world.
        pair.first = from->ModelToWorld(pair.first);
        pair.second = to->ModelToWorld(pair.second);
    }
    return pairs;
}

bool TransformationTool::CanComputeAlignment(const glm::mat4& meshSetTransform, bool meshMode) const
{
    // The count is tested on the shared list, which still has its pending entry.
    return HasEnoughPointPairs() && IsAlignable(AlignmentPairs(meshSetTransform, meshMode), meshMode);
}

glm::mat4 TransformationTool::ComputeAlignment(const glm::mat4& meshSetTransform, bool meshMode)
{
    std::vector<PointPair> pairs = AlignmentPairs(meshSetTransform, meshMode);
    // The converted pairs replace the collected ones. Calling this again without clearing the set
    // would convert them a second time and drop a real pair as if it were pending.
    // CanComputeAlignment belongs before this call, since the alignment has no tests of its own.
    Shared().pointPairs = pairs;
    // A mesh set applies its user transform to column vectors, as every
    // other matrix here does (world = P U T B): the rotation that carries
    // the surfaces' points onto the volume's is the one the volume mode
    // uses. The transposed rotation of the mesh mode would turn the surfaces
    // the other way.
    return AlignPointPairs(pairs, false);
}
