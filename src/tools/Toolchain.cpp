#include "tools/Toolchain.h"

#include "tools/ControllerConstants.h"
#include "tools/DefaultToolScene.h"
#include "tools/components/DefaultComponents.h"
#include "tools/scenetools/SceneTools.h"

#include "app/core/Core.h"
#include "app/menus/MenuStateMachine.h"
#include "app/vrscene/RoomManager.h"
#include "app/vrscene/VirtualDisplay.h"
#include "foundation/ConfigManager.h"
#include "foundation/VRWorldTransform.h"
#include "statesync/DynamicState.h"
#include "multiplayer/MultiplayerClient.h"
#include "online/UsageReporter.h"
#include "vr/VRDevice.h"
#include "app/vrscene/VRSelector.h"
#include "narration/KeyFrameManager.h"
#include "narration/SeatPlacement.h"

#include <utility>

namespace {

// The display name whose tool plays the key frames' intro sequence, which
// stops when the hand lets go of it.
constexpr const char* kKeyFrameToolDisplayName = "KeyFrame Tool";

// Called with the tool that is leaving the hand. It compares the display name, not the m_name that
// tools are looked up by.
void StopIntroSequenceOf(Core* core, const Toolchain::ToolPtr& tool)
{
    if (core && tool && tool->m_displayName == kKeyFrameToolDisplayName)
        core->GetKeyFrameManager()->SetPlayIntroSequence(false);
}

// Element `slot` of a tool-name list; empty when the list is shorter.
const std::string& NameAt(const std::vector<std::string>& names, int slot)
{
    // Static because the function returns a reference, which must outlive the call. With two
    // names, slot 1 gives the second, while slots 2 and -1 give this empty text.
    static const std::string none;
    return slot >= 0 && slot < static_cast<int>(names.size()) ? names[static_cast<size_t>(slot)] : none;
}

// Reads a tool-name list of the world state. The list comes from other
// users, so its counts are checked against the slot's bytes (GetSlot); a
// list that does not fit reads as what was read of it.
void ReadToolNames(const StateSync::DynamicState& dynamic, int listSlot, std::vector<std::string>& names)
{
    // The buffers are reused between frames, so they are emptied first to keep names of an earlier
    // read from passing as current ones.
    names.clear();
    dynamic.GetSlot(listSlot, names);
}

} // namespace

Toolchain::Toolchain(Core* core)
    : m_toolFactory(core), m_core(core), m_controllerConstants(std::make_unique<ControllerConstants>())
{
}

// Defined here, where ControllerConstants is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
Toolchain::~Toolchain() = default;

void Toolchain::Init()
{
    // Taken before anything is loaded, so a throw leaves the chain as it was.
    const std::shared_ptr<Toolchain> self = shared_from_this(); // throws std::bad_weak_ptr when unowned
    m_toolFactory.Load(self);
    m_controllerConstants->Load();
    m_fakeController = std::make_shared<VRController>(kFakeControllerName, -1);
    m_fakeController->SetIsRight(false);
    for (const bool isRight : {true, false}) {
        if (ToolPtr display = m_toolFactory.GetDisplayTool(kDefaultTool, isRight))
            display->m_controller = m_fakeController;
    }
}

// --- Routing ---

bool Toolchain::DispatchToActiveTool(const ControllerPtr& controller, const Tool::EventFunction& event)
{
    // The copied pointer holds the tool for the whole event, even if a component switches this
    // hand's tool and so changes the map entry.
    const ToolPtr tool = GetActiveTool(controller);
    return tool && tool->DispatchEvent(event);
}

void Toolchain::Route(const ControllerPtr& controller, const ControllerPtr& other, int button, ComponentEvent event)
{
    if (!controller)
        return;
    // The member pointer and its arguments are bound here, so the four button events share one
    // path. The result is dropped: the grip toggle in OnButtonUnpress happens whether or not a
    // component used the event.
    DispatchToActiveTool(controller, [&](const Tool::ComponentPtr& component) {
        return ((*component).*event)(controller, other, button);
    });
}

void Toolchain::OnButtonPress(ControllerPtr controller, ControllerPtr other, int button)
{
    Route(controller, other, button, &ToolComponent::OnButtonPress);
}

void Toolchain::OnButtonUnpress(ControllerPtr controller, ControllerPtr other, int button)
{
    // Goes out before the toggle below, so the release reaches the tool still in the hand and not
    // the one about to replace it.
    Route(controller, other, button, &ToolComponent::OnButtonRelease);
    if (!controller || button != VRController::GripButton || ConfigManager::GetBoolVariable("demoMode"))
        return;
    // Drops entries of controllers that are no longer a hand. A late release from such a
    // controller then finds no previous tool and switches nothing.
    RebindControllerTools();
    const ToolPtr previous = GetPreviousTool(controller);
    if (!previous)
        return;
    // Makes the previous tool active and files the active one as previous,
    // so repeated releases toggle between the two.
    SetHandTool(controller->GetIsRight(), previous->m_name);
    controller->Vibrate(kSwitchPulseSeconds, 0);
}

void Toolchain::OnButtonTouch(ControllerPtr controller, ControllerPtr other, int button)
{
    Route(controller, other, button, &ToolComponent::OnButtonTouch);
}

void Toolchain::OnButtonUntouch(ControllerPtr controller, ControllerPtr other, int button)
{
    Route(controller, other, button, &ToolComponent::OnButtonUntouch);
}

void Toolchain::OnControllersChanged(const DeviceList& devices, ControllerPtr left, ControllerPtr right)
{
    // SetHandToolPtr passes m_devices itself, which needs no copy onto itself.
    if (&devices != &m_devices)
        m_devices = devices;
    m_leftController = left;
    m_rightController = right;
    if (VirtualDisplay* display = m_core ? m_core->GetVirtualDisplay() : nullptr)
        display->SetControllers(m_rightController, m_leftController);

    // A hand that has a tool keeps it. A replaced controller has no entry under its new pointer,
    // so its hand starts again with the defaults.
    for (const bool rightHand : {false, true}) {
        const ControllerPtr& hand = rightHand ? right : left;
        if (!hand || GetActiveTool(hand))
            continue;
        // Two switches fill both maps: the first tool becomes active, then the second pushes it
        // into the previous slot, so the first grip release already has something to toggle to. A
        // direct switch calls this method again from inside; that ends because the hand's active
        // entry is written before the nested call.
        SetHandTool(rightHand, kFirstDefaultTool);
        SetHandTool(rightHand, kDefaultTool);
    }
    // OnButtonUnpress reads this flag to decide which hand to switch, so it has to match the
    // controller's current role.
    if (right)
        right->SetIsRight(true);
    if (left)
        left->SetIsRight(false);
    // An empty hand finds no tool here, since SetHandToolPtr files nothing under an empty
    // controller.
    for (const ControllerPtr& hand : {left, right}) {
        const ToolPtr tool = GetActiveTool(hand);
        if (DefaultToolDevices* component = tool ? tool->GetComponent<DefaultToolDevices>() : nullptr)
            component->SetDevices(m_devices, left, right);
    }
    // Comes last, when both controllers are stored and the default tools are in place, so that
    // just the entries of former controllers are erased.
    RebindControllerTools();
}

// --- Switching ---

void Toolchain::SetHandTool(bool rightHand, const std::string& name)
{
    // The menu machine is used only if the chain it holds is this one. Without a core, or with
    // another chain in the menu, the switch is made directly.
    MenuStateMachine* menus = m_core ? m_core->GetMenuStateMachine() : nullptr;
    if (menus && menus->GetToolchain().get() == this) {
        menus->SetHandTool(rightHand, name);
        return;
    }
    SetHandToolPtr(rightHand, rightHand ? m_toolFactory.GetRightTool(name) : m_toolFactory.GetLeftTool(name));
}

void Toolchain::SetHandToolPtr(bool rightHand, const ToolPtr& tool)
{
    const ControllerPtr controller = rightHand ? m_rightController : m_leftController;
    if (!controller || !tool)
        return;
    const ToolPtr current = GetActiveTool(controller);
    // Switching to the tool already held would file it as its own previous tool, and the grip
    // release could no longer toggle.
    if (current == tool)
        return;
    StopIntroSequenceOf(m_core, current);
    tool->m_controller = controller;
    tool->m_isRight = rightHand;
    // On a hand's first switch current is empty, so an entry without a tool is filed; readers of
    // m_previousTools must allow for that.
    m_previousTools[controller] = current;
    m_activeTools[controller] = tool;
    // UpdateToolNames takes left before right, so the unchanged hand's name is needed too. If the
    // right hand takes "transformTool" while the left holds nothing, the call is ("",
    // "transformTool").
    const std::string other = ToolName(rightHand ? m_leftController : m_rightController);
    if (m_core) {
        MultiplayerClient& client = *m_core->GetMultiplayerClient();
        if (rightHand)
            client.UpdateToolNames(other, tool->m_name);
        else
            client.UpdateToolNames(tool->m_name, other);
    }
    // A hand without a tool gets its defaults, the hands' flags are applied
    // again, the devices reach the new tool and stale entries go.
    OnControllersChanged(m_devices, m_leftController, m_rightController);
}

void Toolchain::SetRightTool(const ToolPtr& tool)
{
    SetHandToolPtr(true, tool);
}

void Toolchain::SetLeftTool(const ToolPtr& tool)
{
    SetHandToolPtr(false, tool);
}

void Toolchain::SetRightTool(const std::string& name)
{
    SetHandToolPtr(true, m_toolFactory.GetRightTool(name));
}

void Toolchain::SetLeftTool(const std::string& name)
{
    SetHandToolPtr(false, m_toolFactory.GetLeftTool(name));
}

void Toolchain::RebindControllerTools()
{
    for (ActiveToolMap* map : {&m_previousTools, &m_activeTools}) {
        // erase returns the next entry, so the iterator is advanced by hand only for entries that
        // stay.
        for (auto entry = map->begin(); entry != map->end();) {
            if (entry->first != m_leftController && entry->first != m_rightController) {
                entry = map->erase(entry);
                continue;
            }
            // The tool may be empty in m_previousTools, hence the check before its controller is
            // compared.
            if (entry->second && entry->second->m_controller != entry->first)
                entry->second->m_controller = entry->first;
            ++entry;
        }
    }
}

void Toolchain::ResetToolScenes()
{
    for (const auto& [name, order] : m_toolFactory.GetSortedToolNames()) {
        (void)order;
        // Each hand has its own tool under the same name, so both are marked. Only the flag
        // changes here.
        for (const ToolPtr& tool : {m_toolFactory.GetRightTool(name), m_toolFactory.GetLeftTool(name)}) {
            if (tool)
                tool->m_sceneInitPending = true;
        }
    }
}

bool Toolchain::PrepareForHeadSet()
{
    // Without a core there is nothing to prepare, which counts as done.
    if (!m_core)
        return true;
    return CameraToolLogic::PrepareAhead(*m_core, m_headSetPreparation,
                                         m_photoStoreTaken ? nullptr : &m_preparedPhotoStore);
}

std::shared_ptr<SB::Texture> Toolchain::TakePreparedPhotoStore()
{
    // Set even when no texture is ready yet, so an early request also stops PrepareForHeadSet from
    // asking for one later.
    m_photoStoreTaken = true;
    // Moving out empties the member, so a second call returns an empty pointer.
    return std::move(m_preparedPhotoStore);
}

// Unlike OnControllersChanged, this also replaces tools already held. A hand holding transformTool
// goes to CutplaneTool and back, which leaves CutplaneTool as its previous tool.
void Toolchain::SelectDefaultTools()
{
    for (const bool rightHand : {false, true}) {
        if (!(rightHand ? m_rightController : m_leftController))
            continue;
        SetHandTool(rightHand, kFirstDefaultTool);
        SetHandTool(rightHand, kDefaultTool);
    }
}

void Toolchain::UpdateDisabledToolNames()
{
    m_disabledToolNames.clear();
    const bool virtualDisplay = m_core && m_core->GetVRSelector() && m_core->GetVRSelector()->ShouldUseVirtualDisplay();
    for (const auto& [name, order] : m_toolFactory.GetSortedToolNames()) {
        (void)order;
        // The right-hand tool stands for both hands, so a name is judged once.
        const ToolPtr tool = m_toolFactory.GetRightTool(name);
        if (!tool)
            continue;
        if (!virtualDisplay)
            tool->m_sceneInitPending = true;
        // One disabled component disables the whole tool; the break keeps its display name from
        // being listed once per such component.
        for (const Tool::ComponentPtr& component : tool->m_components) {
            if (component && component->IsDisabled()) {
                m_disabledToolNames.push_back(tool->m_displayName);
                break;
            }
        }
    }
}

// --- IMenuToolchain ---

std::vector<std::string> Toolchain::GetSortedToolNames()
{
    std::vector<std::string> names;
    for (const auto& [name, order] : m_toolFactory.GetSortedToolNames()) {
        (void)order;
        names.push_back(name);
    }
    return names;
}

IMenuTool* Toolchain::FindRightTool(const std::string& name)
{
    // The raw pointer shares no ownership. It stays valid as long as the factory keeps the tool.
    return m_toolFactory.FindRightTool(name).get();
}

IMenuTool* Toolchain::FindLeftTool(const std::string& name)
{
    return m_toolFactory.FindLeftTool(name).get();
}

IMenuTool* Toolchain::GetRightTool(const std::string& name)
{
    return m_toolFactory.GetRightTool(name).get();
}

IMenuTool* Toolchain::GetLeftTool(const std::string& name)
{
    return m_toolFactory.GetLeftTool(name).get();
}

std::string Toolchain::GetRightToolName()
{
    return ToolName(m_rightController);
}

std::string Toolchain::GetLeftToolName()
{
    return ToolName(m_leftController);
}

// --- Getters ---

Toolchain::ToolPtr Toolchain::GetActiveTool(const ControllerPtr& controller) const
{
    const auto found = m_activeTools.find(controller);
    return found == m_activeTools.end() ? ToolPtr() : found->second;
}

Toolchain::ToolPtr Toolchain::GetPreviousTool(const ControllerPtr& controller) const
{
    const auto found = m_previousTools.find(controller);
    return found == m_previousTools.end() ? ToolPtr() : found->second;
}

std::string Toolchain::ToolName(const ControllerPtr& controller) const
{
    if (!controller)
        return {};
    const ToolPtr tool = GetActiveTool(controller);
    return tool ? tool->m_name : std::string();
}

std::string Toolchain::GetUsageString() const
{
    const std::string right = ToolName(m_rightController);
    const std::string left = ToolName(m_leftController);
    // With transformTool on the right and nothing on the left this gives "transformToolR_NoToolL".
    return (right.empty() ? std::string("NoTool") : right) + "R_" + (left.empty() ? std::string("NoTool") : left) + "L";
}

// --- Per frame ---

glm::mat4 Toolchain::WorldMatrix(const VRController& controller) const
{
    return ControllerWorldMatrix(controller, m_core ? m_core->GetVRWorldTransform() : nullptr);
}

void Toolchain::UpdateWristwatch()
{
    if (m_leftController && m_core)
        m_core->GetWristwatch()->SetTransform(WorldMatrix(*m_leftController));
}

void Toolchain::Update(float seconds)
{
    // A hand without a controller starts as the identity, the value DrawRemoteUsers takes for no
    // hand.
    glm::mat4 hands[2] = {glm::mat4(1.0f), glm::mat4(1.0f)}; // left, right
    for (const bool rightHand : {true, false}) {
        const ControllerPtr& controller = rightHand ? m_rightController : m_leftController;
        if (!controller)
            continue;
        hands[rightHand ? 1 : 0] = WorldMatrix(*controller);
        const ToolPtr tool = GetActiveTool(controller);
        if (!tool)
            continue;
        for (const Tool::ComponentPtr& component : tool->m_components) {
            if (component)
                component->Update(seconds);
        }
        m_controllerConstants->DrawButtonLabels(controller, tool.get());
    }
    // Time is counted before the core check, so it is logged without a core and also for hands
    // without tools.
    if (m_usageReporter)
        m_usageReporter->UpdateLogTime(GetUsageString(), seconds);
    if (!m_core)
        return;
    MultiplayerClient& client = *m_core->GetMultiplayerClient();
    if (client.IsActiveState()) {
        // Mirror mode sends positions relative to the presenter point: a hand at (3, 1, 2) with
        // the point at (1, 0, 2) goes out as (2, 1, 0). The 0 in w leaves the matrix's own w
        // alone, and the receiving side places the hand again with PlaceAtSeatRelative.
        if (client.GetWorldState().Get<bool>(StateSync::GlobalBlock::IsMirrorModeEnabled)) {
            for (glm::mat4& hand : hands)
                hand[3] -= glm::vec4(GetPresenterPoint(), 0.0f);
        }
        client.UpdateHandleTransforms(hands[0], hands[1]);
    }
    m_renderQueue.UpdateClock();
    const int userId = client.GetUserId();
    // A negative id has to be kept out: NameAt would return empty text for it, and the names would
    // be sent again every frame.
    if (client.IsActiveState() && userId >= 0) {
        // After joining a session the shared lists may lack this user's
        // names: send them again.
        const StateSync::DynamicState& dynamic = client.GetWorldState().Dynamic();
        ReadToolNames(dynamic, StateSync::DynamicState::FirstToolNames, m_remoteToolNames[0]);
        ReadToolNames(dynamic, StateSync::DynamicState::SecondToolNames, m_remoteToolNames[1]);
        if (NameAt(m_remoteToolNames[0], userId).empty() || NameAt(m_remoteToolNames[1], userId).empty())
            client.UpdateToolNames(ToolName(m_leftController), ToolName(m_rightController));
    }
}

void Toolchain::DrawLocalTool(const ControllerPtr& controller, const SB::Camera& camera)
{
    const ToolPtr tool = controller ? GetActiveTool(controller) : ToolPtr();
    DefaultToolScene* scene = tool ? tool->GetComponent<DefaultToolScene>() : nullptr;
    if (scene && !scene->IsHidden())
        scene->Draw(m_renderQueue, camera);
}

void Toolchain::NonGUIDraw(const SB::Camera& camera)
{
    // Emptied before the early return, so each call starts from an empty queue even without a
    // core.
    m_renderQueue.Clear();
    if (!m_core)
        return;
    const int narration = m_core->GetNarrationPlayerState();
    // While key frames are being captured in state 2, the user's own tools are left out; remote
    // users are still drawn.
    if (!(narration == 2 && m_core->GetKeyFrameManager()->GetIsCapturing())) {
        DrawLocalTool(m_rightController, camera);
        DrawLocalTool(m_leftController, camera);
    }
    DrawRemoteUsers(camera);
}

void Toolchain::DrawRemoteUsers(const SB::Camera& camera)
{
    // The core is used unchecked from here on; NonGUIDraw calls this only after testing it.
    MultiplayerClient& client = *m_core->GetMultiplayerClient();
    const int narration = m_core->GetNarrationPlayerState();
    const bool narrating = narration == 2 || narration == 3;
    const int state = client.GetState();
    if (!(state == 2 || state == 4 || narrating) || !m_fakeController)
        return;
    namespace G = StateSync::GlobalBlock;
    const StateSync::WorldState& world = client.GetWorldState();
    const int userId = client.GetUserId();
    const uint32_t slots = client.GetClientSlots();
    const bool mirror = world.Get<bool>(G::IsMirrorModeEnabled);
    const SB::VRWorldTransform* transform = m_core->GetVRWorldTransform();
    const glm::vec3 localHead = transform->GetWorldHeadPosition();
    ReadToolNames(world.Dynamic(), StateSync::DynamicState::FirstToolNames, m_remoteToolNames[0]);
    ReadToolNames(world.Dynamic(), StateSync::DynamicState::SecondToolNames, m_remoteToolNames[1]);

    for (int i = 0; i < StateSync::WorldState::kUserCount; ++i) {
        // During a playback index 0 is the narrator, drawn even when its slot bit is clear or it
        // equals the local user's id.
        const bool narrator = i == 0 && narrating;
        // Bit i of slots marks user i as present. With slots 5 (binary 101) and local id 0, only
        // user 2 counts as occupied.
        const bool occupied = i != userId && (slots & (1u << i)) != 0;
        if (!occupied && !narrator)
            continue;
        // Indexes only grow, so the first one past the limit ends the loop: 10 is still drawn, 11
        // is not.
        if (i > kMirrorSlots && mirror)
            break;
        const glm::mat4 head = world.Get<glm::mat4>(G::HeadTransform, static_cast<uint32_t>(i));
        const glm::vec3 headPosition(head[3]);
        // True when the local head lies on the side the remote head's third axis points to and is
        // close. With the remote head at the origin and that axis (0, 0, 1), a local head at (0,
        // 0, 0.3) counts as near; one at (0, 0, -0.3) fails the sign test and one at (0, 0, 0.5)
        // the distance.
        const bool nearHead = glm::dot(localHead - headPosition, glm::vec3(head[2])) > 0.0f &&
                              glm::distance(localHead, headPosition) < kNearHeadDistance;
        for (int j = 0; j < 2; ++j) {
            const bool isRight = j == 1;
            glm::mat4 hand = world.Get<glm::mat4>(isRight ? G::SecondHandTransforms : G::FirstHandTransforms,
                                                  static_cast<uint32_t>(i));
            // The identity, or the zeros of a user who never sent one: no
            // such hand.
            if (hand == glm::mat4(1.0f) || hand == glm::mat4(0.0f))
                continue;
            // Has to follow the test for a missing hand, because placing the matrix at a seat
            // would change the identity that marks one.
            if (mirror)
                PlaceAtSeatRelative(hand, i, userId, *m_core->GetRoom());
            // The world state holds world matrices, while the controller takes its pose before the
            // world transform, so position and rotation are converted back. The same controller
            // serves each remote hand in turn, so a hand must be drawn before the next one moves
            // it.
            m_fakeController->SetPosition(transform->FromWorldPoint(glm::vec3(hand[3])));
            glm::mat4 rotation = hand;
            // The position was set on its own above; clearing the translation leaves only the
            // upper 3x3 part to be converted for the orientation.
            rotation[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
            m_fakeController->SetOrientation(transform->FromWorldMatrix(rotation));
            m_fakeController->SetIsRight(isRight);
            // The narrator and users in mirror mode are drawn even this close.
            if (nearHead && !narrator && !mirror)
                continue;
            // The reference points into m_remoteToolNames, so those lists must not be refilled
            // until its last use below.
            const std::string& name = NameAt(m_remoteToolNames[j], i);
            if (name.empty())
                continue;
            // A name our list lacks, or a tool without a scene: skip the hand.
            const ToolPtr tool = m_toolFactory.GetDisplayTool(name, isRight);
            DefaultToolScene* scene = tool ? tool->GetComponent<DefaultToolScene>() : nullptr;
            if (!scene)
                continue;
            // Users holding the same tool in the same hand share this display tool, so its
            // controller and side are set again for each draw.
            tool->m_controller = m_fakeController;
            if (!scene->IsHidden()) {
                tool->m_isRight = isRight;
                scene->Draw(m_renderQueue, camera);
            }
            // Drawn per user, index i, and also when the tool's scene is hidden.
            if (name == kDefaultTool) {
                if (TransformationTool* transformation = tool->GetComponent<TransformationTool>())
                    transformation->DrawGrabIndicator(i);
            }
        }
    }
}

namespace Tools {

void RegisterServices()
{
    // The chain must be made as a shared pointer, because Init calls shared_from_this.
    IAppToolchain::SetFactory([](Core* core) { return std::make_shared<Toolchain>(core); });
}

} // namespace Tools
