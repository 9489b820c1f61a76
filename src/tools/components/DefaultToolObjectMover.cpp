/*
 * Carries scene objects with the hand. Update first lets UpdateHover choose the object under the
 * tip or, during a grab, compute where the hand takes it; UpdateTwoHanded may then replace that
 * target and writes it to the object, so the order matters. Press and release set up and end the
 * grab held in m_state. The movers of the two hands find each other through the tool chain and
 * write into each other's state, so that both are anchored at the same moment when a second hand
 * joins or one lets go.
 */
#include "tools/components/DefaultToolObjectMover.h"

#include "tools/DefaultToolScene.h"
#include "tools/Tool.h"
#include "tools/Toolchain.h"
#include "tools/components/DefaultComponents.h"

#include "app/core/Core.h"
#include "app/core/Tutorial.h"
#include "foundation/Log.h"
#include "foundation/ObjectScene.h"
#include "foundation/VRWorldTransform.h"
#include "vr/VRDevice.h"

#include <glm/gtc/matrix_transform.hpp>

#include <cmath>

namespace {

// While the tutorial's current step keeps the mover inert, nothing is
// hovered, highlighted or grabbed.
bool TutorialBlocksMover()
{
    const Tutorial& tutorial = Tutorial::GetInstance();
    return tutorial.IsActive() && tutorial.IsActionBlocked("NoObjectMover");
}

void TutorialCompleteMoveStep()
{
    Tutorial& tutorial = Tutorial::GetInstance();
    if (tutorial.IsActive())
        tutorial.CompleteAction("MenuMoveStep");
}

glm::vec3 Transformed(const glm::mat4& m, const glm::vec3& p)
{
    return glm::vec3(m * glm::vec4(p, 1.0f));
}

} // namespace

bool DefaultToolObjectMover::IsSupported()
{
    if (GetScene() && GetDevices())
        return true;
    // Update asks every frame, so the flag keeps the warning from filling the log.
    if (!m_unsupportedLogged) {
        m_unsupportedLogged = true;
        Print(LOG_WARNING, "Tool \"%s\" has an object mover without its scene or devices; it moves nothing.",
              m_tool->m_name.c_str());
    }
    return false;
}

glm::mat4 DefaultToolObjectMover::WorldHand(const VRController& controller) const
{
    return ControllerWorldMatrix(controller, m_tool->m_core ? m_tool->m_core->GetVRWorldTransform() : nullptr);
}

void DefaultToolObjectMover::CaptureHandTransform(MoverGrabState& state, const ControllerPtr& controller) const
{
    if (controller)
        state.handAtGrab = WorldHand(*controller);
}

DefaultToolObjectMover::ControllerPtr DefaultToolObjectMover::OtherController() const
{
    const DefaultToolDevices* devices = GetDevices();
    const ControllerPtr& own = m_tool->m_controller;
    if (!devices || !own)
        return nullptr;
    return own == devices->GetPrimaryController() ? devices->GetSecondaryController()
                                                  : devices->GetPrimaryController();
}

// Returns null for this very mover, so one tool active on both controllers does not take itself
// for the other hand. The tool owns the result; use it within the call and do not store it.
DefaultToolObjectMover* DefaultToolObjectMover::MoverOf(const ControllerPtr& controller) const
{
    const std::shared_ptr<Toolchain> chain = m_tool->m_toolchain.lock();
    if (!chain || !controller)
        return nullptr;
    const Toolchain::ToolPtr tool = chain->GetActiveTool(controller);
    DefaultToolObjectMover* mover = tool ? tool->GetComponent<DefaultToolObjectMover>() : nullptr;
    return mover == this ? nullptr : mover;
}

std::pair<glm::vec3, glm::vec3> DefaultToolObjectMover::GetPointerTips() const
{
    const ControllerPtr& own = m_tool->m_controller;
    if (!own)
        return {glm::vec3(0.0f), glm::vec3(0.0f)};
    const glm::vec3 tip = GetPointerTipInWorldSpace(own);
    const ControllerPtr other = OtherController();
    return {tip, other ? GetPointerTipInWorldSpace(other) : tip};
}

bool DefaultToolObjectMover::OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other, int button)
{
    if (TutorialBlocksMover() || button != VRController::TriggerButton || !controller || !IsSupported())
        return false;
    const std::vector<int32_t>& states = controller->GetButtonStates();
    // The image arc's drag starts before the check for an object, so a press on empty space begins
    // it even though the method returns false.
    if (states.size() > VRController::TriggerButton &&
        states[VRController::TriggerButton] == (VRController::kPressed | VRController::kTouched)) {
        ImageArc* arc = m_tool->m_core->GetImageArc();
        arc->SetDragHand(controller->GetIsRight());
        arc->BeginDrag(glm::vec3(WorldHand(*controller)[3]));
    }
    if (!m_state.object || m_state.grabbing)
        return false;
    TutorialCompleteMoveStep();
    if (m_state.object->m_hapticFeedback)
        controller->Vibrate(kGrabPulse, 0);

    CaptureHandTransform(m_state, controller);
    const std::pair<glm::vec3, glm::vec3> tips = GetPointerTips();
    m_state.grabStartObjectTransform = m_state.object->GetMatrix();

    // The second hand joins an object the other already holds. Both hands are captured anew, so
    // that the distance the scale is measured against belongs to this moment. The tips go into the
    // object's frame, where UpdateTwoHanded compares them with the current ones. Whichever hand
    // pressed, the vector, midpoint and start transform land in the right hand's mover, since only
    // that one drives.
    DefaultToolObjectMover* otherMover = MoverOf(other);
    if (otherMover && otherMover->m_state.grabbing && otherMover->m_state.object == m_state.object &&
        m_state.object->IsScalable()) {
        // Both hands hold it: the right hand's mover drives from here.
        CaptureHandTransform(otherMover->m_state, other);
        const glm::mat4 toObject = glm::inverse(m_state.grabStartObjectTransform);
        const glm::vec3 own = Transformed(toObject, tips.first);
        const glm::vec3 theirs = Transformed(toObject, tips.second);
        DefaultToolObjectMover& right = controller->GetIsRight() ? *this : *otherMover;
        const glm::vec3 rightTip = controller->GetIsRight() ? own : theirs;
        const glm::vec3 leftTip = controller->GetIsRight() ? theirs : own;
        right.m_twoHandVector = rightTip - leftTip;
        right.m_twoHandMidpoint = (rightTip + leftTip) * 0.5f;
        // Clears the fallback that HalfTurn could otherwise take over from an earlier two-handed
        // grab.
        right.m_lastHalfTurn = glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
        if (&right != this)
            right.m_state.grabStartObjectTransform = m_state.grabStartObjectTransform;
    }

    m_state.grabbing = true;
    // The flag belongs to the object, not to the hand, so a second hand joining does not activate
    // it again.
    if (!m_state.object->m_activated)
        m_state.object->Activate();
    m_state.object->m_activated = true;
    m_state.object->m_moved = true;
    // Read again because Activate may have changed the matrix; the grab starts from the result.
    m_state.grabStartObjectTransform = m_state.object->GetMatrix();
    return true;
}

bool DefaultToolObjectMover::OnButtonRelease(const ControllerPtr& controller, const ControllerPtr& other, int button)
{
    if (TutorialBlocksMover() || button != VRController::TriggerButton)
        return false;
    // Objects without a deselect callback (measurement labels, onion
    // handles) are common: Unselect calls only one that is set.
    if (m_state.lastReleased && m_state.lastReleased != m_state.object)
        m_state.lastReleased->Unselect();
    if (!m_state.grabbing || !m_state.object)
        return false;
    m_state.grabStartObjectTransform = m_state.object->GetMatrix();
    // Setting the other mover's hand and object anchors together makes its next target equal the
    // current matrix, as long as that hand has not moved. With anchors from before the two-handed
    // movement the object would jump.
    if (DefaultToolObjectMover* otherMover = MoverOf(other)) {
        if (otherMover->m_state.object == m_state.object) {
            // The remaining hand carries on from where the object is.
            CaptureHandTransform(otherMover->m_state, other);
            otherMover->m_state.grabStartObjectTransform = m_state.grabStartObjectTransform;
        }
    }
    (void)controller;
    TutorialCompleteMoveStep();
    // When two hands held it, the first to let go deactivates the object and the second finds the
    // flag cleared, but Release is called for both.
    if (m_state.object->m_activated)
        m_state.object->Deactivate();
    m_state.object->m_activated = false;
    m_state.object->Release();
    m_state.grabStartObjectTransform = glm::mat4(1.0f);
    m_state.lastReleased = m_state.object;
    m_state.grabbing = false;
    return true;
}

void DefaultToolObjectMover::UpdateHover(const ControllerPtr& controller)
{
    DefaultToolScene* scene = GetScene();
    if (!controller) {
        if (scene->IsBodyHighlighted())
            scene->SetBodyHighlighted(false);
        return;
    }
    const glm::vec3 tip = GetPointerTipInWorldSpace(controller);
    const bool isRight = controller->GetIsRight();
    if (!m_state.grabbing) {
        scene->SetBodyHighlighted(false);
        ObjectScene* objects = m_tool->m_core->GetObjectScene();
        InteractiveObjectPtr nearest = objects ? objects->FindNearestObject(tip, 0.0f) : nullptr;
        // Compared before m_state.object is replaced below, so the old object loses its hover on
        // the change and the pulse comes only on entering a new one.
        if (m_state.object && m_state.object != nearest)
            m_state.object->SetHovered(false, isRight);
        if (nearest && nearest->m_enabled) {
            scene->SetBodyHighlighted(true);
            if (nearest != m_state.object && nearest->m_hapticFeedback)
                controller->Vibrate(kHoverPulse, 0);
            nearest->SetHovered(true, isRight);
        }
        m_state.object = std::move(nearest);
    }
    if (m_state.object && m_state.object->m_enabled && m_state.grabbing) {
        scene->SetBodyHighlighted(true);
        // Applies the hand's motion since the grab to the object's starting transform. Without
        // rotation, a hand moved from x = 1 to 1.5 takes an object from x = 3 to 3.5.
        m_state.targetTransform =
            WorldHand(*controller) * glm::inverse(m_state.handAtGrab) * m_state.grabStartObjectTransform;
    }
}

void DefaultToolObjectMover::UpdateHandPoses(const ControllerPtr& controller)
{
    if (!controller)
        return;
    const glm::mat4 hand = WorldHand(*controller);
    const glm::vec3 position(hand[3]);
    glm::mat4 rotation = hand;
    // The position is passed separately, so the translation column is reset.
    rotation[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    Podium* podium = m_tool->m_core->GetPodium();
    ImageArc* arc = m_tool->m_core->GetImageArc();
    if (controller->GetIsRight()) {
        podium->SetRightHandPosition(position);
        podium->SetRightHandTransform(rotation);
        arc->SetRightHandPosition(position);
    } else {
        arc->SetLeftHandPosition(position);
        podium->SetLeftHandPosition(position);
        podium->SetLeftHandTransform(rotation);
    }
}

glm::quat DefaultToolObjectMover::HalfTurn(const glm::vec3& now)
{
    glm::quat q(glm::dot(m_twoHandVector, now) + 1.0f, glm::cross(m_twoHandVector, now));
    const float length = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    // Written as a negated test so that NaN, too, ends in the identity.
    if (!(length > 0.0f))
        q = glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
    else
        q = glm::quat(q.w / length, q.x / length, q.y / length, q.z / length);
    glm::quat half;
    // Near the identity sin t approaches 0, so a plain average with the identity replaces the
    // division: w becomes (1 + w) / 2.
    if (q.w > 0.9999999f) {
        half = glm::quat((1.0f - q.w) / 2.0f + q.w, q.x / 2.0f, q.y / 2.0f, q.z / 2.0f);
    } else {
        // Interpolates halfway from the identity to q on the sphere, weighting both ends by
        // sin(t/2) / sin t. For w = 0.5, t is 60 degrees and the new w is (0.5 + 0.25) / 0.866 =
        // 0.866, the cosine of 30 degrees. The clamp keeps a w rounded just past 1 or -1 from
        // making acos return NaN.
        const float t = std::acos(glm::clamp(q.w, -1.0f, 1.0f));
        const float sinT = std::sin(t);
        // The hands swapped sides: no single half turn; keep the last one.
        if (!(std::fabs(sinT) > 1e-6f))
            return m_lastHalfTurn;
        const float sinHalf = std::sin(t / 2.0f);
        half = glm::quat((sinHalf + q.w * sinHalf) / sinT, q.x * sinHalf / sinT, q.y * sinHalf / sinT,
                         q.z * sinHalf / sinT);
    }
    m_lastHalfTurn = half;
    return half;
}

// Needs a controller and a held object, which Update checks. With one hand it just writes
// UpdateHover's target.
void DefaultToolObjectMover::UpdateTwoHanded(const ControllerPtr& controller)
{
    const ControllerPtr other = OtherController();
    DefaultToolObjectMover* otherMover = MoverOf(other);
    const bool twoHanded = otherMover && m_state.object->IsScalable() && otherMover->m_state.grabbing &&
                           otherMover->m_state.object == m_state.object;
    const bool isRight = controller->GetIsRight();
    if (twoHanded && isRight) {
        // Hand distance at the grab, against d1 for now: 0.2 growing to 0.3 scales by 1.5.
        const float d0 = glm::distance(glm::vec3(m_state.handAtGrab[3]), glm::vec3(otherMover->m_state.handAtGrab[3]));
        const float d1 = glm::distance(controller->GetPosition(), other->GetPosition());
        const std::pair<glm::vec3, glm::vec3> tips = GetPointerTips();
        // The start transform, not the current matrix, defines the frame, so the tips stay
        // comparable with the stored vector and midpoint while the object moves.
        const glm::mat4 toObject = glm::inverse(m_state.grabStartObjectTransform);
        const glm::vec3 a = Transformed(toObject, tips.first);
        const glm::vec3 b = Transformed(toObject, tips.second);
        const glm::vec3 midNow = (a + b) * 0.5f;
        // Both hands at one point when grabbing: no distance to scale by.
        const float scale = d0 < kMinTwoHandDistance ? 1.0f : d1 / d0;
        // Read from right to left: the grab-time midpoint goes to the origin, scale and half turn
        // act about it, and it lands on the hands' present midpoint. The start transform then
        // takes the result from the object's frame to the world.
        m_state.targetTransform = m_state.grabStartObjectTransform * glm::translate(glm::mat4(1.0f), midNow) *
                                  glm::mat4_cast(HalfTurn(a - b)) * glm::scale(glm::mat4(1.0f), glm::vec3(scale)) *
                                  glm::translate(glm::mat4(1.0f), -m_twoHandMidpoint);
    }
    // In a two-handed grab the left mover must not write: its own target follows one hand and
    // would fight the right mover's. An object that is not movable can be grabbed but keeps its
    // matrix.
    if (m_state.object->IsMovable() && (!twoHanded || isRight))
        m_state.object->SetMatrix(m_state.targetTransform);
}

void DefaultToolObjectMover::Update(float seconds)
{
    (void)seconds;
    if (!IsSupported())
        return;
    const ControllerPtr controller = m_tool->m_controller;
    // A blocking tutorial step stops hovering and the updating of the grab's target, but the
    // podium and image arc still get the hand poses.
    if (!TutorialBlocksMover())
        UpdateHover(controller);
    UpdateHandPoses(controller);
    if (controller && m_state.object && m_state.grabbing && !m_tool->m_toolchain.expired())
        UpdateTwoHanded(controller);
}
